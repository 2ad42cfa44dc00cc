#pragma once

// The vocabulary the hinted and blind matchers share: the hint, the catalog query, the
// reference stars and the fit they end in.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/catalog/catalog_star.hpp"
#include "core/solve/cell_grids.hpp"
#include "core/star.hpp"
#include "core/wcs/wcs.hpp"
#include "platform/function_ref.hpp"

namespace vantu::core {

struct SolveHint {
    double ra = 0.0;
    double dec = 0.0;
    double radius_deg = 0.0;       // how far the true centre may lie from (ra, dec)
    double scale_arcsec_px = 0.0;
    double scale_tolerance = 0.0;  // 0.2 means ±20 %
    std::uint8_t sip_order = 0;    // 0 and 1: none
    // How many hints like this one the caller verifies, taking the first that solves (the
    // blind solver's hypotheses): each adds its own chance of a false match.
    double hypotheses = 1.0;
};

// (ra, dec, radius_deg, limit) -> at most `limit` stars within the radius, brightest first.
// Must be safe to call from several threads at once.
using CatalogConeQuery =
    platform::FunctionRef<std::vector<catalog::CatalogStar>(double ra, double dec, double radius, std::size_t limit)>;

// How likely chance matched as many stars as a fit did (match_significance.hpp).
struct ChanceMatches {
    std::uint64_t image_stars = 0;  // the stars tried
    double expected = 0.0;          // matches chance gives among them under a wrong transform
    double correspondences = 0.0;   // the correspondences tried, over every hypothesis of the caller
    double false_alarm = 1.0;       // the chance of matching as many under one of them
};

// Whether one is a solution is decided in plate_fit_acceptance.hpp.
struct PlateFit {
    Wcs wcs;
    std::uint64_t matched_stars = 0;
    double rms_arcsec = 0.0;
    ChanceMatches chance = {};  // set by the matcher that found the fit
};

// How far, in image pixels, a star may lie from its catalog partner to match it: in the
// matchers' refinement, in the re-matching after a SIP fit and in the chance of a match.
inline constexpr double match_radius_px = 4.0;

// A catalog star on the reference plane (the tangent plane at the hint, in degrees).
struct ReferenceStar {
    double x, y, ra, dec;
    float mag;
};

// The reference stars of one matcher with their plane positions and the grid over them.
struct ReferenceSet {
    std::vector<ReferenceStar> stars;
    std::vector<PlanePoint> points;
    CellGrid grid;
};

}  // namespace vantu::core
