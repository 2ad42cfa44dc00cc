#pragma once

// The 16-bit word kernel of the FITS reader: big-endian words to native ones, XOR a mask
// (0x8000 turns the stored signed form of unsigned data back into the unsigned value).
// out[i] = ((in[2i] << 8) | in[2i + 1]) ^ mask. `out` may be the very memory of `in`
// (in place) but must not overlap it otherwise.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::fits {

using SwapWordsXor = void (*)(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);

// The best build for this processor, chosen on first call.
void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);

namespace avx2 {
void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);
}
namespace sse41 {
void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);
}
namespace baseline {
void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);
}

struct SwapWordsBuild {
    const char* name;
    SwapWordsXor kernel;
};

// Every build this processor can run, best first (for tests that compare them).
std::span<const SwapWordsBuild> runnable_swap_words_builds();

}  // namespace vantu::fits
