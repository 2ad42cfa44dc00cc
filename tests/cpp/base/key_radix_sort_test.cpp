#include "base/key_radix_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

// Full-range keys, keys sharing their upper digits (passes that leave the order alone), and
// many repeats, on both sides of the size where the digit passes take over.
TEST(KeyRadixSort, SortsAsTheComparisonSort) {
    std::mt19937 random(11);
    const std::uint32_t masks[] = {0xffffffffu, 0x003fffffu, 0x000007ffu, 0xffc00000u, 0x0000000fu};
    for (const std::size_t size : {0, 1, 2, 4095, 4096, 4097, 100000})
        for (const std::uint32_t mask : masks) {
            std::vector<std::uint32_t> keys(size);
            for (std::uint32_t& key : keys) key = (random() & mask) | (mask == 0xffc00000u ? 0x1234u : 0u);
            std::vector<std::uint32_t> expected = keys;
            std::sort(expected.begin(), expected.end());
            radix_sort_keys(keys);
            ASSERT_EQ(keys, expected) << "size " << size << " mask " << mask;
        }
}

}  // namespace
}  // namespace vantu::base
