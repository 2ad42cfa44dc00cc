#pragma once

// Thin anti-aliased shapes and the soft halo behind every overlay drawing.

#include "draw/coverage_mask.hpp"

namespace vantu::draw {

// A capsule of `width` pixels from (xa, ya) to (xb, yb) with a one-pixel soft edge: full
// coverage within width / 2 − 0.5 of the segment, nothing beyond width / 2 + 0.5. A segment
// of length 0 is a round dot.
void stroke_segment(CoverageMask& mask, double xa, double ya, double xb, double yb, double width);

// A new mask over the same rectangle: each sample spread over the disc of `radius` pixels
// around it, weight clamp(radius + 0.5 − distance, 0, 1). Nothing spreads past the rectangle.
CoverageMask spread_halo(const CoverageMask& mask, double radius);

}  // namespace vantu::draw
