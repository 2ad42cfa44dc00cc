#pragma once

// What registration knows of the stack reference, built once when a stack opens and only
// read afterwards (frames registered in parallel share it without locks).

#include <cstdint>
#include <expected>
#include <vector>

#include "core/star.hpp"
#include "stacking/options/registration_options.hpp"
#include "stacking/registration/star_position_grid.hpp"
#include "stacking/registration/star_triangles.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct ReferenceStarModel {
    core::StarList stars;  // brightest first, at most maximum_stars
    std::vector<StarTriangle> triangles;  // of the first triangle_stars of `stars`
    // Every detected star (up to 2000) for the affine and quadratic models; empty for the
    // similarity model.
    core::StarList refinement_stars;
    RegistrationOptions options;
    StarPositionGrid star_grid;        // over `stars`, cells of match_tolerance_pixels
    StarPositionGrid refinement_grid;  // over `refinement_stars`, cells of 2 pixels
    std::uint64_t reference_width = 0;
    std::uint64_t reference_height = 0;
    // max(maximum_drift_pixels, maximum_drift_fraction × the larger reference side)
    double drift_limit_pixels = 0.0;
};

// Stars the affine and quadratic models detect for their refinement.
inline constexpr std::uint64_t refinement_detection_count = 2000;
inline constexpr double refinement_match_radius = 2.0;

// The model, or StackError::registration: invalid options, too few reference stars, or no
// usable triangle.
std::expected<ReferenceStarModel, StackError> select_reference_stars(const StackImage& reference,
                                                                     const RegistrationOptions& options);

// How many stars a frame or the reference is searched for under these options.
std::uint64_t registration_detection_count(const RegistrationOptions& options);

}  // namespace vantu::stacking
