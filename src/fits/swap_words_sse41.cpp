#include <immintrin.h>

#include "fits/swap_words.hpp"

namespace vantu::fits::sse41 {

namespace {

constexpr std::size_t kWordsPerStep = 16;

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(mask));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    _mm_storeu_si128(target, _mm_xor_si128(_mm_shuffle_epi8(a, swap), flip));
    _mm_storeu_si128(target + 1, _mm_xor_si128(_mm_shuffle_epi8(b, swap), flip));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::sse41
