#pragma once

// The inner sum of the frame hash, one build per processor target. Integer arithmetic modulo
// 2^32, so every build gives the same value; they differ only in how many lanes run at once.

#include <cstddef>
#include <cstdint>

#include "platform/processor/cpu_features.hpp"

namespace vantu::stacking {

// Sum over j < count of fmix32(bits(samples[j]) ^ (j * 0x9E3779B9)), -0.0 taken as +0.0.
using ChunkHash = std::uint32_t (*)(const float* samples, std::size_t count);

// The best build for this processor, chosen once.
ChunkHash chunk_hash();

// The build for `target`, or null when there is none or the processor cannot run it.
ChunkHash chunk_hash_for(platform::CpuTarget target);

namespace baseline_target {
std::uint32_t hash_chunk_samples(const float* samples, std::size_t count);
}
namespace avx2_target {
std::uint32_t hash_chunk_samples(const float* samples, std::size_t count);
}
namespace avx512_target {
std::uint32_t hash_chunk_samples(const float* samples, std::size_t count);
}

}  // namespace vantu::stacking
