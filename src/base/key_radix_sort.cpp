#include "base/key_radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace vantu::base {

void radix_sort_keys(std::span<std::uint32_t> keys) {
    // Below this size the digit histograms cost more than they save.
    constexpr std::size_t comparison_sort_below = 4096;
    if (keys.size() < comparison_sort_below) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    // Three stable passes of 11 bits, least significant digit first; all three histograms are
    // counted in one read.
    constexpr unsigned digit_bits = 11, passes = 3;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    std::vector<std::array<std::size_t, buckets>> counts(passes);
    for (const std::uint32_t key : keys)
        for (unsigned pass = 0; pass < passes; ++pass) ++counts[pass][(key >> (pass * digit_bits)) & (buckets - 1)];

    std::vector<std::uint32_t> scratch(keys.size());
    std::uint32_t* from = keys.data();
    std::uint32_t* to = scratch.data();
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::array<std::size_t, buckets>& next = counts[pass];
        const unsigned shift = pass * digit_bits;
        // A digit every key shares leaves the order as it is.
        if (next[(from[0] >> shift) & (buckets - 1)] == keys.size()) continue;
        std::size_t start = 0;
        for (std::size_t& slot : next) start += std::exchange(slot, start);
        for (std::size_t i = 0; i < keys.size(); ++i) to[next[(from[i] >> shift) & (buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys.data()) std::copy(from, from + keys.size(), keys.data());
}

}  // namespace vantu::base
