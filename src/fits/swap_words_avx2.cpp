/*
 * Reads big-endian 16-bit words 128 bytes at a time, swaps their bytes and XORs them with a mask,
 * and reverses 32- or 64-bit words in place by the same shuffle. The body included at the end sits
 * inside the namespace and after these definitions, so the names it uses resolve to the AVX2
 * versions.
 */
#include <immintrin.h>

#include "fits/big_endian.hpp"
#include "fits/swap_words.hpp"
#include "fits/word_reversal.hpp"

namespace vantu::fits::avx2 {

namespace {

constexpr const char* kBuildName = "avx2";
constexpr std::size_t kWordsPerStep = 64;
constexpr std::size_t kRegistersPerStep = 4;
constexpr std::size_t kBytesPerStep = kRegistersPerStep * sizeof(__m256i);

template <std::size_t Bytes>
__m256i word_reversal() {
    static constexpr std::array<char, 16> lane = word_reversal_lane<Bytes>();
    // The 32-byte shuffle works in two separate 16-byte lanes with indices local to each, so both
    // lanes need the same 16-byte pattern.
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane.data())));
}

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m256i swap = word_reversal<2>();
    // The mask is applied after the swap, so it is a host-order value: bytes 12 34 become 0x1234,
    // and a mask of 0x8000 makes that 0x9234.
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

template <std::size_t Bytes>
void reverse_step(std::byte* bytes) {
    const __m256i order = word_reversal<Bytes>();
    auto* words = reinterpret_cast<__m256i*>(bytes);
    for (std::size_t i = 0; i < kRegistersPerStep; ++i)
        _mm256_storeu_si256(words + i, _mm256_shuffle_epi8(_mm256_loadu_si256(words + i), order));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::avx2
