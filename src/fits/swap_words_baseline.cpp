/*
 * Gives the same two step operations as the shuffle-based builds using SSE2 alone, 32 bytes per
 * step. Each reversal first swaps the bytes inside 16-bit words and then, for wider words,
 * reorders those 16-bit words. The shared body is included last, inside the namespace, so that it
 * picks up these definitions.
 */
#include <emmintrin.h>

#include "fits/big_endian.hpp"
#include "fits/swap_words.hpp"

namespace vantu::fits::baseline {

namespace {

constexpr const char* kBuildName = "baseline";
constexpr std::size_t kWordsPerStep = 16;
constexpr std::size_t kRegistersPerStep = 2;
constexpr std::size_t kBytesPerStep = kRegistersPerStep * sizeof(__m128i);

// SSE2 has no byte shuffle: bytes swap within 16-bit words by shifts, and the 16-bit words
// swap within 32- and 64-bit words by word shuffles.
inline __m128i swap_bytes(__m128i words) { return _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8)); }

template <int order>
__m128i shuffle_halves(__m128i words) {
    // The two intrinsics each permute four 16-bit words of one 8-byte half and copy the other
    // half, so both are needed to cover the register.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, order), order);
}

inline void swap_step(const std::byte* in, std::uint16_t mask, std::uint16_t* out) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(mask));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    const __m128i a = _mm_loadu_si128(source);
    const __m128i b = _mm_loadu_si128(source + 1);
    _mm_storeu_si128(target, _mm_xor_si128(swap_bytes(a), flip));
    _mm_storeu_si128(target + 1, _mm_xor_si128(swap_bytes(b), flip));
}

template <std::size_t Bytes>
__m128i reverse_words(__m128i words) {
    // For 4-byte words the order exchanges neighbours: bytes 01 02 03 04 become 02 01 04 03 after
    // the byte swap, then 04 03 02 01. For 8-byte words it reverses the four 16-bit words.
    if constexpr (Bytes == 4) return shuffle_halves<_MM_SHUFFLE(2, 3, 0, 1)>(swap_bytes(words));
    else return shuffle_halves<_MM_SHUFFLE(0, 1, 2, 3)>(swap_bytes(words));
}

template <std::size_t Bytes>
void reverse_step(std::byte* bytes) {
    auto* words = reinterpret_cast<__m128i*>(bytes);
    for (std::size_t i = 0; i < kRegistersPerStep; ++i)
        _mm_storeu_si128(words + i, reverse_words<Bytes>(_mm_loadu_si128(words + i)));
}

}  // namespace

#include "fits/swap_words_body.inl"

}  // namespace vantu::fits::baseline
