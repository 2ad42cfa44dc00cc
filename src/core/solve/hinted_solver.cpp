/*
 * Solves a star field from a hint by trying matchers in turn and returning the first accepted fit.
 * Triangle matching runs with a search radius of zero when the hint's radius is large enough, then
 * with the hint as given; the rank-robust search comes last. Triangle fits must get past
 * plate_fit_refusal, while a fit from the search is returned as it is.
 */
#include "core/solve/hinted_solver.hpp"

#include <algorithm>

#include "core/solve/plate_fit_acceptance.hpp"
#include "core/solve/rank_robust_search.hpp"
#include "core/solve/reference_stars.hpp"
#include "core/solve/triangle_matching.hpp"

namespace vantu::core {

std::expected<PlateFit, CoreError> solve_hinted_core(const StarList& stars, CatalogConeQuery cone_query,
                                                     const SolveHint& hint, std::uint32_t width,
                                                     std::uint32_t height) {
    const FieldGeometry geometry = field_geometry(hint, width, height);
    // For a field radius of 0.5 degrees, only hints of 0.5 or more get the narrow try. Its failure
    // is not reported.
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
        // Storing the refusal as the error lets the final message quote triangles.error() whether
        // matching failed or its fit was refused.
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
