#include "stacking/batch/frame_sample_hash.hpp"

#include <bit>
#include <vector>

#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t hash_chunk = 65536;

std::uint32_t fmix32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

std::uint32_t hash_chunk_samples(const float* samples, std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[j]);
        if (bits == 0x80000000u) bits = 0;  // -0.0 as +0.0
        sum += fmix32(bits ^ (static_cast<std::uint32_t>(j) * 0x9E3779B9u));
    }
    return sum;
}

}  // namespace

std::uint64_t hash_frame_samples(std::span<const float> samples) {
    const std::size_t chunks = (samples.size() + hash_chunk - 1) / hash_chunk;
    const auto terms = platform::parallel_map<std::uint64_t>(chunks, 1, [&](std::size_t k) {
        const std::size_t begin = k * hash_chunk;
        const std::size_t count = std::min(hash_chunk, samples.size() - begin);
        const std::uint64_t t = hash_chunk_samples(samples.data() + begin, count);
        return ((static_cast<std::uint64_t>(k) << 32) | t) * 0x9E3779B97F4A7C15ull;
    });
    std::uint64_t hash = 0;
    for (const std::uint64_t term : terms) hash += term;
    return hash;
}

}  // namespace vantu::stacking
