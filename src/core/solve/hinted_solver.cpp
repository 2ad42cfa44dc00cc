#include "core/solve/hinted_solver.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "core/solve/match_significance.hpp"
#include "core/solve/rank_robust_search.hpp"
#include "core/solve/tan_sip_fit.hpp"
#include "core/solve/triangle_matching.hpp"

namespace vantu::core {
bool plate_fit_acceptable(const PlateFit& fit, double scale_arcsec_px) {
    return fit.matched_stars >= 12 && fit.rms_arcsec < 2.0 * scale_arcsec_px;
}

FieldGeometry field_geometry(const SolveHint& hint, std::uint32_t width, std::uint32_t height) {
    const double s = hint.scale_arcsec_px / 3600.0;
    const double field = (1.0 + hint.scale_tolerance) * std::hypot(double(width), double(height)) / 2.0 * s;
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
        if (!projected) continue;
        stars.push_back({projected->x, projected->y, star.ra, star.dec, star.mag});
        points.push_back({projected->x, projected->y});
    }
    CellGrid grid(points, 4.0 * geometry.degrees_per_pixel);
    return ReferenceSet{std::move(stars), std::move(points), std::move(grid)};
}

std::expected<PlateFit, CoreError> solve_hinted_core(const StarList& stars, CatalogConeQuery cone_query,
                                                     const SolveHint& hint, std::uint32_t width,
                                                     std::uint32_t height) {
    const FieldGeometry geometry = field_geometry(hint, width, height);
    if (hint.radius_deg >= std::max(geometry.field_radius, 0.05)) {
        SolveHint narrow = hint;
        narrow.radius_deg = 0.0;
        auto fit = match_triangles(stars, cone_query, narrow, width, height);
        if (fit && !plate_fit_refusal(*fit, hint.scale_arcsec_px)) return fit;
    }
    // A weak or chance fit is no solution: the rank-robust search gets its turn.
    auto triangles = match_triangles(stars, cone_query, hint, width, height);
    if (triangles) {
        auto refusal = plate_fit_refusal(*triangles, hint.scale_arcsec_px);
        if (!refusal) return triangles;
        triangles = std::unexpected(std::move(*refusal));
    }
    const ImageStarIndex index = build_image_star_index(stars, width, height);
    auto robust = run_rank_robust_search(stars, cone_query, hint, width, height, index);
    if (robust) return robust;
    // One prefix for the whole text: each matcher's clause says which matcher it is.
    return std::unexpected(CoreError::solve("triangle matching: " + triangles.error().message +
                                            "; rank-robust search: " + robust.error().message));
}

}  // namespace vantu::core
