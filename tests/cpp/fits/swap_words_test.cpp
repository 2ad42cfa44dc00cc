#include "fits/swap_words.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::fits {
namespace {

std::vector<std::uint16_t> reference(const std::byte* in, std::size_t words, std::uint16_t mask) {
    std::vector<std::uint16_t> out(words);
    for (std::size_t i = 0; i < words; ++i)
        out[i] = static_cast<std::uint16_t>(((std::to_integer<unsigned>(in[2 * i]) << 8) |
                                             std::to_integer<unsigned>(in[2 * i + 1])) ^ mask);
    return out;
}

TEST(SwapWords, EveryBuildMatchesTheFormula) {
    ASSERT_FALSE(runnable_swap_words_builds().empty());
    std::mt19937 random(18);
    std::vector<std::byte> input(2 * 1000 + 3);
    for (std::byte& b : input) b = static_cast<std::byte>(random());
    for (const SwapWordsBuild& build : runnable_swap_words_builds()) {
        for (std::size_t words : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 129u, 999u}) {
            for (std::size_t start : {0u, 1u, 3u}) {
                for (std::uint16_t mask : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
                    const auto expected = reference(input.data() + start, words, mask);
                    std::vector<std::uint16_t> out(words + 1, 0xABCD);
                    build.kernel(input.data() + start, words, mask, out.data());
                    ASSERT_EQ(std::vector(out.begin(), out.begin() + words), expected)
                        << build.name << " words " << words << " start " << start;
                    ASSERT_EQ(out[words], 0xABCD) << build.name << " wrote past the end";
                }
            }
        }
    }
}

TEST(SwapWords, EveryBuildWorksInPlace) {
    std::mt19937 random(9);
    for (const SwapWordsBuild& build : runnable_swap_words_builds()) {
        for (std::size_t words : {1u, 17u, 64u, 200u, 1001u}) {
            std::vector<std::uint16_t> buffer(words);
            for (auto& w : buffer) w = static_cast<std::uint16_t>(random());
            const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
            const auto expected = reference(bytes, words, 0x8000);
            build.kernel(bytes, words, 0x8000, buffer.data());
            ASSERT_EQ(buffer, expected) << build.name << " words " << words;
        }
    }
}

}  // namespace
}  // namespace vantu::fits
