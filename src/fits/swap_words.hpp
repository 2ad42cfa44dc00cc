#pragma once

// The word kernels of the FITS reader, which turn big-endian samples into native ones.
// - words16_xor: out[i] = ((in[2i] << 8) | in[2i + 1]) ^ mask (0x8000 turns the stored signed
//   form of unsigned data back into the unsigned value). `out` may be the very memory of `in`
//   (in place) but must not overlap it otherwise.
// - words32, words64: reverse the bytes of each 4- or 8-byte word where it lies.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::fits {

using SwapWordsXor = void (*)(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);
using SwapWordsInPlace = void (*)(std::byte* bytes, std::size_t words);

struct SwapWordsBuild {
    const char* name;
    SwapWordsXor words16_xor;
    SwapWordsInPlace words32;
    SwapWordsInPlace words64;
};

// The best build for this processor, chosen on first call.
void swap_words_xor(const std::byte* in, std::size_t words, std::uint16_t mask, std::uint16_t* out);
void swap_words32_in_place(std::byte* bytes, std::size_t words);
void swap_words64_in_place(std::byte* bytes, std::size_t words);

namespace avx2 {
extern const SwapWordsBuild swap_words_build;
}
namespace sse41 {
extern const SwapWordsBuild swap_words_build;
}
namespace baseline {
extern const SwapWordsBuild swap_words_build;
}

// Every build this processor can run, best first (for tests that compare them).
std::span<const SwapWordsBuild> runnable_swap_words_builds();

}  // namespace vantu::fits
