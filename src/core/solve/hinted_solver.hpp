#pragma once

// Plate solving from an approximate sky position and pixel scale: triangle matching, then
// the rank-robust search, each ending in the refined TAN/SIP fit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "core/catalog/catalog_star.hpp"
#include "core/solve/cell_grids.hpp"
#include "core/solve/solve_error.hpp"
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

struct PlateFit {
    Wcs wcs;
    std::uint64_t matched_stars = 0;
    double rms_arcsec = 0.0;
    ChanceMatches chance = {};  // set by the matcher that found the fit
};

// matched_stars ≥ 12 and rms_arcsec < 2 × the expected scale: needed, not enough (a chance
// match can meet it; see match_significance.hpp).
bool plate_fit_acceptable(const PlateFit& fit, double scale_arcsec_px);

// The sizes derived from a hint: degrees per pixel, field radius (centre to corner, widened
// by the tolerance) and cone radius.
struct FieldGeometry {
    double degrees_per_pixel;
    double field_radius;
    double cone_radius;
};
FieldGeometry field_geometry(const SolveHint& hint, std::uint32_t width, std::uint32_t height);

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

std::expected<ReferenceSet, CoreError> prepare_reference_stars(CatalogConeQuery cone_query, const SolveHint& hint,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::size_t limit, std::size_t minimum);

std::expected<PlateFit, CoreError> solve_hinted_core(const StarList& stars, CatalogConeQuery cone_query,
                                                     const SolveHint& hint, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace vantu::core
