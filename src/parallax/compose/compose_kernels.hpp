#pragma once

// The per-pixel loops of frame composition, one build per processor target, each chosen once.
// Every build does the same arithmetic in the same order, so frames are identical on every
// processor; the builds differ only in the instructions the compiler may use.

#include <cstddef>
#include <cstdint>

#include "parallax/compose/frame_light.hpp"
#include "platform/processor/cpu_features.hpp"

namespace vantu::parallax {

// Adds the job's layer to pixels c0 .. c1 - 1 (c0 <= c1 <= frame width) of `row_count` frame
// rows from `first_row` on, which start at `rows` and follow each other `frame_width` pixels apart;
// for the job's first light, to +0 in their place, so those pixels need no clearing beforehand.
using LayerRowKernel = void (*)(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                                const LayerRowJob& job);

// Adds the listed sprites (indices into `sprites`) to the band's rows, which start at
// `first_row`; the band holds pixel_count / frame_width rows.
using StarBandKernel = void (*)(LightPixel* band, std::size_t pixel_count, std::size_t frame_width,
                                std::size_t first_row, const StarSprite* sprites, const std::uint32_t* list,
                                std::size_t list_length);

LayerRowKernel layer_row_kernel();
StarBandKernel star_band_kernel();

// The build for `target`, or null when there is none or the processor cannot run it.
LayerRowKernel layer_row_kernel_for(platform::CpuTarget target);
StarBandKernel star_band_kernel_for(platform::CpuTarget target);

// A star's sprite levels from level 1 on, built once per star by the first caller.
const LayerBuffer& star_sprite_levels(const SceneStar& star);

// Points the sprite at the level its star and scale are drawn from: the sprite itself unless
// shrunk, else the one whose texels are about a frame pixel wide (or the smallest there is).
void pick_sprite_level(StarSprite& sprite);

namespace baseline_target {
void add_layer_rows(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                    const LayerRowJob& job);
void add_star_band(LightPixel* band, std::size_t pixel_count, std::size_t frame_width, std::size_t first_row,
                   const StarSprite* sprites, const std::uint32_t* list, std::size_t list_length);
}  // namespace baseline_target
namespace sse41_target {
void add_layer_rows(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                    const LayerRowJob& job);
}  // namespace sse41_target
namespace avx512_target {
void add_layer_rows(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                    const LayerRowJob& job);
}  // namespace avx512_target
namespace avx2_fma_target {
void add_layer_rows(LightPixel* rows, std::size_t frame_width, std::size_t first_row, std::size_t row_count,
                    const LayerRowJob& job);
void add_star_band(LightPixel* band, std::size_t pixel_count, std::size_t frame_width, std::size_t first_row,
                   const StarSprite* sprites, const std::uint32_t* list, std::size_t list_length);
}  // namespace avx2_fma_target

}  // namespace vantu::parallax
