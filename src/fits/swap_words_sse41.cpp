/*
 * Swaps and reverses big-endian words 32 bytes per step with the 16-byte byte shuffle, taking the
 * shuffle order from a table computed at compile time. The 16-bit step also XORs a mask into its
 * output, while the wider steps rewrite their bytes in place. The shared body is included after
 * these definitions so that it compiles against them.
 */
#include <immintrin.h>

#include "fits/big_endian.hpp"
#include "fits/swap_words.hpp"
#include "fits/word_reversal.hpp"

namespace vantu::fits::sse41 {

namespace {

constexpr const char* kBuildName = "sse41";
constexpr std::size_t kWordsPerStep = 16;
constexpr std::size_t kRegistersPerStep = 2;
constexpr std::size_t kBytesPerStep = kRegistersPerStep * sizeof(__m128i);

template <std::size_t Bytes>
__m128i word_reversal() {
    static constexpr std::array<char, 16> lane = word_reversal_lane<Bytes>();
    // The array is not guaranteed 16-byte alignment, so the load must be the unaligned one.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.data()));
}

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m128i swap = word_reversal<2>();
    const __m128i flip = _mm_set1_epi16(static_cast<short>(mask));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    _mm_storeu_si128(target, _mm_xor_si128(_mm_shuffle_epi8(a, swap), flip));
    _mm_storeu_si128(target + 1, _mm_xor_si128(_mm_shuffle_epi8(b, swap), flip));
}

template <std::size_t Bytes>
void reverse_step(std::byte* bytes) {
    // For 4-byte words the order starts 3 2 1 0 7 6 5 4, so each output byte comes from the
    // mirrored place in its own word.
    const __m128i order = word_reversal<Bytes>();
    auto* words = reinterpret_cast<__m128i*>(bytes);
    for (std::size_t i = 0; i < kRegistersPerStep; ++i)
        _mm_storeu_si128(words + i, _mm_shuffle_epi8(_mm_loadu_si128(words + i), order));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::sse41
