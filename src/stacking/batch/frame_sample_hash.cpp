/*
 * Hashes a frame in parallel chunks and adds the chunk terms modulo 2^64, so the order in which
 * chunks finish does not matter.
 */
#include "stacking/batch/frame_sample_hash.hpp"

#include <algorithm>
#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t hash_chunk = 65536;

}  // namespace

std::uint64_t hash_frame_samples(std::span<const float> samples) {
    // Rounds up: 65537 samples make two chunks, the second of one sample. An empty frame has none
    // and hashes to 0.
    const std::size_t chunks = (samples.size() + hash_chunk - 1) / hash_chunk;
    const ChunkHash hash_chunk_samples = chunk_hash();
    const auto terms = platform::parallel_map<std::uint64_t>(chunks, 1, [&](std::size_t k) {
        const std::size_t begin = k * hash_chunk;
        const std::size_t count = std::min(hash_chunk, samples.size() - begin);
        const std::uint64_t t = hash_chunk_samples(samples.data() + begin, count);
        // The chunk index sits above the 32-bit sum, so equal chunks at different places still
        // give different terms.
        return ((static_cast<std::uint64_t>(k) << 32) | t) * 0x9E3779B97F4A7C15ull;
    });
    std::uint64_t hash = 0;
    for (const std::uint64_t term : terms) hash += term;
    return hash;
}

}  // namespace vantu::stacking
