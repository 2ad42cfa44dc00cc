// The hash sum, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16, 32 or 64).

namespace {

#include "platform/processor/unaligned_vectors.inl"

using u32v = std::uint32_t __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / 4;
constexpr std::uint32_t index_key = 0x9E3779B9u;

template <class T>
inline T fmix32(T x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// -0.0 as +0.0: the retained-frame store keeps no negative zero.
template <class T>
inline T without_negative_zero(T bits) {
    return bits & ~static_cast<T>(bits == 0x80000000u);
}

}  // namespace

std::uint32_t hash_chunk_samples(const float* samples, std::size_t count) {
    u32v keys;
    for (std::size_t l = 0; l < lanes; ++l) keys[l] = static_cast<std::uint32_t>(l) * index_key;
    const std::uint32_t step = static_cast<std::uint32_t>(lanes) * index_key;
    u32v sums{};
    std::size_t j = 0;
    for (; j + lanes <= count; j += lanes) {
        const u32v bits = load<u32v>(samples + j);
        sums += fmix32(without_negative_zero(bits) ^ keys);
        keys += step;
    }
    std::uint32_t sum = 0;
    for (std::size_t l = 0; l < lanes; ++l) sum += sums[l];
    for (; j < count; ++j) {
        std::uint32_t bits;
        __builtin_memcpy(&bits, samples + j, sizeof bits);
        bits = bits == 0x80000000u ? 0 : bits;
        sum += fmix32(bits ^ (static_cast<std::uint32_t>(j) * index_key));
    }
    return sum;
}
