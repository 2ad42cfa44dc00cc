#pragma once

// Halving light images and the two pyramid stopping rules built on it.

#include <cstddef>

#include "parallax/light/light_image.hpp"

namespace vantu::parallax {

// Halves a block of `row_count` rows of `width` pixels whose first row is an even row of its
// image into ceil(row_count / 2) rows of ceil(width / 2) pixels at `out`, as halve_light_image
// does; on the calling thread.
void halve_light_rows(const LightPixel* rows, std::size_t width, std::size_t row_count, LightPixel* out);

// ceil(w / 2) × ceil(h / 2): each pixel the plain mean of its 1, 2 or 4 children inside the
// level. Runs on the pool over output rows.
LightImage halve_light_image(const LightImage& level);

// A star sprite's levels from level 1 on, down to 1 × 1 (none for a 1 × 1 sprite). Halved on
// the calling thread: sprites are small, and the build runs under a once-flag pool workers wait on.
LayerBuffer build_sprite_levels(const LightImage& sprite);

// Depth planes: halved while the last level is wider or taller than 1 pixel.
LayerBuffer build_plane_levels(LightImage level0);

// The scene's field and star-field layers: halved while the last level is both wider and
// taller than 64 pixels.
LayerBuffer build_scene_layer_levels(LightImage level0);

}  // namespace vantu::parallax
