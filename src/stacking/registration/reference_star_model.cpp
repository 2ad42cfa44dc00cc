/*
 * Prepares the reference side of registration. One detection pass supplies both the short list,
 * from which triangles and the matching grid are built, and the long list kept for refinement.
 * Options are validated before detection, and too few stars or no triangle ends the work with an
 * error.
 */
#include "stacking/registration/reference_star_model.hpp"

#include <algorithm>
#include <string>

#include "stacking/registration/registration_stars.hpp"

namespace vantu::stacking {

// The larger count wins for the affine and quadratic models: a maximum_stars of 500 still detects
// 2000, while 3000 stays 3000.
std::uint64_t registration_detection_count(const RegistrationOptions& options) {
    if (options.model == RegistrationModel::Similarity) return options.maximum_stars;
    return std::max(options.maximum_stars, refinement_detection_count);
}

std::expected<ReferenceStarModel, StackError> select_reference_stars(const StackImage& reference,
                                                                     const RegistrationOptions& options) {
    if (auto valid = validate_registration_options(options); !valid) return std::unexpected(valid.error());
    ReferenceStarModel model;
    model.stars = detect_registration_stars(reference, options.detection_sigma, registration_detection_count(options));
    if (options.model != RegistrationModel::Similarity) {
        // Copied before the cut below, so refinement keeps the faint stars that the matching list
        // drops.
        model.refinement_stars = model.stars;
        if (model.stars.size() > options.maximum_stars) model.stars.resize(options.maximum_stars);
    }
    model.refinement_grid = build_star_position_grid(model.refinement_stars, refinement_match_radius);
    // A triangle needs three stars, however low minimum_matches is set.
    const std::uint64_t need = std::max<std::uint64_t>(3, options.minimum_matches);
    if (model.stars.size() < need)
        return std::unexpected(StackError::registration("reference frame has only " +
                                                        std::to_string(model.stars.size()) +
                                                        " usable stars; need at least " + std::to_string(need)));
    model.triangles = build_star_triangles(model.stars, options.triangle_stars);
    if (model.triangles.empty())
        return std::unexpected(StackError::registration("reference stars do not form a usable nondegenerate triangle"));
    // Built after the cut, so the grid covers the same list that hypotheses are scored against.
    model.star_grid = build_star_position_grid(model.stars, options.match_tolerance_pixels);
    model.reference_width = reference.width();
    model.reference_height = reference.height();
    model.options = options;
    // A fraction of 0.1 on a 4000-pixel side allows 400 pixels of drift, even when
    // maximum_drift_pixels is 50.
    const double larger_side = double(std::max(model.reference_width, model.reference_height));
    // std::max keeps its first argument against a NaN product.
    model.drift_limit_pixels = std::max(options.maximum_drift_pixels, options.maximum_drift_fraction * larger_side);
    return model;
}

}  // namespace vantu::stacking
