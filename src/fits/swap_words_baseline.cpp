#include <emmintrin.h>

#include "fits/swap_words.hpp"

namespace vantu::fits::baseline {

namespace {

constexpr std::size_t kWordsPerStep = 16;

inline __m128i swap_bytes(__m128i words) { return _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8)); }

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(mask));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    _mm_storeu_si128(target, _mm_xor_si128(swap_bytes(a), flip));
    _mm_storeu_si128(target + 1, _mm_xor_si128(swap_bytes(b), flip));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::baseline
