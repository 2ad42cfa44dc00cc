#include "platform/memory/huge_pages.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

TEST(HugePages, CopiedVectorKeepsEverySampleOverManySlices) {
    // Sizes below one slice, at whole slices and with a ragged tail.
    for (std::size_t count : {0u, 5u, 262144u, 1048576u + 3u}) {
        std::vector<float> source(count);
        for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<float>(i % 65521) - 0.5f;
        const std::vector<float> copy = copied_large_vector(std::span<const float>(source));
        EXPECT_EQ(copy, source) << count;
    }
}

TEST(HugePages, ZeroedAndFilledVectors) {
    const std::vector<std::uint8_t> zeros = zeroed_large_vector<std::uint8_t>(5 << 20);
    EXPECT_EQ(zeros, std::vector<std::uint8_t>(5 << 20, 0));
    const std::vector<float> filled = filled_large_vector(4u << 20, -2.5f);
    EXPECT_EQ(filled, std::vector<float>(4u << 20, -2.5f));
}

TEST(HugePages, OverwrittenVectorsReuseTheBlockALargeOneFreed) {
    // A size no other test of this binary asks for, so no kept block of theirs fits it.
    constexpr std::size_t count = (std::size_t{37} << 20) + 11;
    const void* first = nullptr;
    {
        OverwrittenVector<char> bytes(count);
        bytes.front() = 'a';
        bytes.back() = 'z';
        first = bytes.data();
    }
    OverwrittenVector<char> again(count - 5);
    EXPECT_EQ(static_cast<const void*>(again.data()), first);
    // Growth moves the values into a new block and gives the old one back.
    again.assign(again.size(), 'q');
    again.resize(2 * count);
    EXPECT_EQ(again[count - 6], 'q');
}

}  // namespace
}  // namespace vantu::platform
