#pragma once

// A sky hypothesis of the blind solver: the TAN solution one image pattern and one index
// pattern imply.

#include <cstdint>
#include <optional>

#include "core/blind/blind_quad_code.hpp"
#include "core/catalog/blind_index.hpp"
#include "core/wcs/wcs.hpp"

namespace vantu::core {

struct BlindHypothesis {
    SkyPosition centre;      // sky position of the pixel (width / 2, height / 2)
    double scale = 0.0;      // arcsec per pixel the index pattern implies
    std::uint32_t votes = 0;
    std::uint64_t hits = 0;  // catalog stars put onto detected stars; set by the pre-score
    Wcs wcs;                 // no distortion terms
};

// The affine fit from the canonical image positions onto the pattern's standard
// coordinates, as a Wcs about the pattern's reference point, when it is a similarity (axes
// within 0.08 of perpendicular and of equal length) at `scale` within 8 %. Its votes are 1.
// `centre` is the pixel whose sky position the hypothesis reports.
std::optional<BlindHypothesis> pattern_hypothesis(const QuadPositions& canonical, const catalog::BlindPattern& pattern,
                                                  PixelPosition centre, double scale);

}  // namespace vantu::core
