#pragma once

// Exact selection of two adjacent ranks of a float set under the IEEE total order, by windows
// of keys chosen from a small sample of the candidates and narrowed in vector passes. The
// values are only read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::base {

// Keys of base/total_order.hpp.
struct FloatRankKeys {
    std::uint32_t below;  // rank k - 1; 0 for k = 0
    std::uint32_t at;     // rank k
};

// k < values.size().
FloatRankKeys select_float_ranks(std::span<const float> values, std::size_t k);

}  // namespace vantu::base
