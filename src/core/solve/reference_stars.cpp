/*
 * Turns a solve hint into field sizes in degrees and a set of catalog stars ready for matching.
 * The cone radius from field_geometry bounds the catalog query, whose stars are projected onto the
 * tangent plane at the hint and indexed by a grid.
 */
#include "core/solve/reference_stars.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/float_text.hpp"
#include "core/solve/tan_sip_fit.hpp"

namespace vantu::core {

FieldGeometry field_geometry(const SolveHint& hint, std::uint32_t width, std::uint32_t height) {
    const double s = hint.scale_arcsec_px / 3600.0;
    // With 4000 × 3000 pixels, 1.8 arcsec per pixel and tolerance 0.1, this is 1.1 × 2500 × 0.0005
    // = 1.375°.
    const double field = (1.0 + hint.scale_tolerance) * std::hypot(double(width), double(height)) / 2.0 * s;
    // A field centred up to radius_deg from the hint still lies wholly inside the cone.
    return {s, field, hint.radius_deg + field};
}

std::expected<ReferenceSet, CoreError> prepare_reference_stars(CatalogConeQuery cone_query, const SolveHint& hint,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::size_t limit, std::size_t minimum) {
    const FieldGeometry geometry = field_geometry(hint, width, height);
    const std::vector<catalog::CatalogStar> cone = cone_query(hint.ra, hint.dec, geometry.cone_radius, limit);
    if (cone.size() < minimum)
        return std::unexpected(CoreError::solve("only " + std::to_string(cone.size()) + " catalog stars within " +
                                                base::format_fixed(geometry.cone_radius, 2) + "° of the hint"));
    const Wcs plane = tangent_plane_wcs({hint.ra, hint.dec});
    std::vector<ReferenceStar> stars;
    std::vector<PlanePoint> points;
    stars.reserve(cone.size());
    points.reserve(cone.size());
    for (const catalog::CatalogStar& star : cone) {
        const auto projected = wcs_world_to_pixel(plane, star.ra, star.dec);
        // Skipping before both pushes keeps stars and points aligned index by index.
        if (!projected) continue;
        stars.push_back({projected->x, projected->y, star.ra, star.dec, star.mag});
        points.push_back({projected->x, projected->y});
    }
    // The grid takes the match radius in degrees, the plane's unit, and is built before points is
    // moved from.
    CellGrid grid(points, match_radius_px * geometry.degrees_per_pixel);
    return ReferenceSet{std::move(stars), std::move(points), std::move(grid)};
}

}  // namespace vantu::core
