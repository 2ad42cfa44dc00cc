/*
 * Compares each runnable build of the word-swapping kernels with a plain scalar computation on
 * seeded random bytes. The 16-bit kernel reads big-endian words, XORs them with a mask and is
 * tried both into a separate buffer and in place. The 32-bit and 64-bit kernels share one template
 * that reverses words where they lie. Lengths fall on and around powers of two, so block loops and
 * their leftovers both run, and spare space after the data reveals overruns.
 */
#include "fits/swap_words.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::fits {
namespace {

// Builds each word from its bytes by shifting, so the result does not depend on the host's byte
// order. For example, bytes 80 01 with mask 0x8000 give 0x8001 ^ 0x8000 = 0x0001.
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
    // The three spare bytes leave room for the largest start: 3 + 2 * 999 = 2001 of 2003 bytes.
    std::vector<std::byte> input(2 * 1000 + 3);
    for (std::byte& b : input) b = static_cast<std::byte>(random());
    for (const SwapWordsBuild& build : runnable_swap_words_builds()) {
        for (std::size_t words : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 129u, 999u}) {
            for (std::size_t start : {0u, 1u, 3u}) {
                for (std::uint16_t mask : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
                    const auto expected = reference(input.data() + start, words, mask);
                    // One element more than the kernel may write; it must still hold 0xABCD
                    // afterwards.
                    std::vector<std::uint16_t> out(words + 1, 0xABCD);
                    build.words16_xor(input.data() + start, words, mask, out.data());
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
            // Must be computed before the kernel runs, because bytes points into buffer and the
            // input is overwritten.
            const auto expected = reference(bytes, words, 0x8000);
            build.words16_xor(bytes, words, 0x8000, buffer.data());
            ASSERT_EQ(buffer, expected) << build.name << " words " << words;
        }
    }
}

// The kernel is chosen by a pointer to member, so Word has to match the width that member works
// on; nothing here checks the pairing.
template <class Word>
void expect_every_build_reverses_words(SwapWordsInPlace SwapWordsBuild::*kernel) {
    std::mt19937 random(27);
    // Room for the largest case: start 5 plus 300 words stays within the 8 spare bytes.
    std::vector<std::byte> input(sizeof(Word) * 300 + 8);
    for (std::byte& b : input) b = static_cast<std::byte>(random());
    for (const SwapWordsBuild& build : runnable_swap_words_builds()) {
        for (std::size_t words : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 299u}) {
            for (std::size_t start : {0u, 1u, 5u}) {
                // Copies one word more than the kernel is told about. The whole vectors are
                // compared later, so a change to that extra word fails the test.
                std::vector<std::byte> bytes(input.begin() + start, input.begin() + start + sizeof(Word) * (words + 1));
                std::vector<std::byte> expected = bytes;
                for (std::size_t i = 0; i < words; ++i) {
                    Word word;
                    // Goes through memcpy because a byte vector holds no Word objects to read
                    // directly.
                    std::memcpy(&word, expected.data() + i * sizeof(Word), sizeof word);
                    word = std::byteswap(word);
                    std::memcpy(expected.data() + i * sizeof(Word), &word, sizeof word);
                }
                (build.*kernel)(bytes.data(), words);
                ASSERT_EQ(bytes, expected) << build.name << " words " << words << " start " << start;
            }
        }
    }
}

TEST(SwapWords, EveryBuildReverses32BitWordsInPlace) {
    expect_every_build_reverses_words<std::uint32_t>(&SwapWordsBuild::words32);
}

TEST(SwapWords, EveryBuildReverses64BitWordsInPlace) {
    expect_every_build_reverses_words<std::uint64_t>(&SwapWordsBuild::words64);
}

}  // namespace
}  // namespace vantu::fits
