#pragma once

// A 64-bit hash of a frame's samples that shows a frame read again between batch passes
// unchanged. Never stored: -0.0 hashes as +0.0, since the retained-frame store keeps -0.0 as
// +0.0 while a frame prepared again keeps its sign.

#include <cstdint>
#include <span>

namespace vantu::stacking {

std::uint64_t hash_frame_samples(std::span<const float> samples);

}  // namespace vantu::stacking
