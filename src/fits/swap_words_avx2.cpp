#include <immintrin.h>

#include "fits/swap_words.hpp"

namespace vantu::fits::avx2 {

namespace {

constexpr std::size_t kWordsPerStep = 64;

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                          1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(mask));
    const auto* source = reinterpret_cast<const __m256i*>(in);
    auto* target = reinterpret_cast<__m256i*>(out);
    const __m256i a = _mm256_loadu_si256(source);
    const __m256i b = _mm256_loadu_si256(source + 1);
    const __m256i c = _mm256_loadu_si256(source + 2);
    const __m256i d = _mm256_loadu_si256(source + 3);
    _mm256_storeu_si256(target, _mm256_xor_si256(_mm256_shuffle_epi8(a, swap), flip));
    _mm256_storeu_si256(target + 1, _mm256_xor_si256(_mm256_shuffle_epi8(b, swap), flip));
    _mm256_storeu_si256(target + 2, _mm256_xor_si256(_mm256_shuffle_epi8(c, swap), flip));
    _mm256_storeu_si256(target + 3, _mm256_xor_si256(_mm256_shuffle_epi8(d, swap), flip));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::avx2
