#pragma once

// A pair of 64-bit integer coordinates as a hash key: the cell of a spatial hash or a
// rounded pixel position.

#include <cstdint>
#include <functional>

namespace vantu::stacking {

struct GridKey {
    std::int64_t x;
    std::int64_t y;
    friend bool operator==(const GridKey&, const GridKey&) = default;
};

struct GridKeyHash {
    std::size_t operator()(const GridKey& key) const {
        return std::hash<std::int64_t>()(key.x) * 0x9E3779B97F4A7C15ull ^ std::hash<std::int64_t>()(key.y);
    }
};

}  // namespace vantu::stacking
