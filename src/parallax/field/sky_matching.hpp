#pragma once

// Gives each detected star a distance from the catalogue rows of the field: Gaia rows are
// projected into the image and indexed in 16-pixel cells; brighter stars claim rows first and
// each Gaia row serves one star; Hipparcos rows may serve several.

#include <cstddef>
#include <span>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "parallax/scene/scene.hpp"
#include "sources/gaia_distance_csv.hpp"
#include "sources/hipparcos_csv.hpp"
#include "stars/peaks/peak_star.hpp"

namespace vantu::parallax {

struct SkyMatches {
    std::vector<MatchedStar> stars;  // one per detected star, in their order
    std::size_t gaia_matches = 0;    // Gaia rows claimed
};

// `stars` brightest first; `scale_arcsec_px` positive and finite.
SkyMatches match_sky_positions(std::span<const stars::PeakStar> stars,
                               std::span<const sources::GaiaDistanceStar> gaia_rows,
                               std::span<const sources::HipparcosStar> hipparcos_rows, const core::Wcs& wcs,
                               double scale_arcsec_px);

}  // namespace vantu::parallax
