#pragma once

// The byte order of a shuffle that reverses each `Bytes`-byte word of a 16-byte lane, for the
// processor builds of the word kernels.

#include <array>
#include <cstddef>

namespace vantu::fits {

template <std::size_t Bytes>
constexpr std::array<char, 16> word_reversal_lane() {
    std::array<char, 16> order{};
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<char>(i / Bytes * Bytes + Bytes - 1 - i % Bytes);
    return order;
}

}  // namespace vantu::fits
