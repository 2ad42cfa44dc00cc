#pragma once

// A frame's light tone-mapped to bytes band by band as the band pass finishes each band, so
// that its light goes from drawing to bytes while in cache and no frame-sized light is kept.

#include <cstdint>
#include <span>

#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// Writes the frame's three bytes a pixel, rows top to bottom, into `bytes`, which holds
// width × height × 3 of the path's frame size. Quality "high" draws at twice the size,
// blending pyramid levels, then averages 2 × 2 blocks.
void draw_tone_mapped_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index,
                            std::span<std::uint8_t> bytes);

}  // namespace vantu::parallax
