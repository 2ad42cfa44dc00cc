/*
 * Collects candidate planes from the caller and the catalog, then extracts them from the starless
 * light as depth planes. Both sources yield the same PlaneCandidate, so extraction treats them
 * alike. Faulty caller input stops the preparation with an error, while catalog trouble or a plane
 * with nothing in it is only reported. Extraction passes the same starless image and the planes
 * kept so far to every step, so the order of candidates matters.
 */
#include "parallax/pipeline/depth_plane_stages.hpp"

#include <algorithm>
#include <string>

#include "base/float_text.hpp"
#include "base/total_order.hpp"
#include "parallax/cloud/cloud_planes.hpp"
#include "parallax/cloud/cloud_regions.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/pipeline/map_shape.hpp"
#include "parallax/plane/nebula_distances.hpp"
#include "parallax/plane/plane_extraction.hpp"
#include "parallax/plane/plane_mask_crop.hpp"

namespace vantu::parallax {
namespace {

std::unexpected<ParallaxError> plane_refusal(const DepthPlaneSpec& plane, const std::string& text) {
    return std::unexpected(ParallaxError::message(plane.name + ": " + text));
}

// The ending of a plane's note: a plane with no transmission adds nothing, and one with
// transmission is told apart by whether it also has light.
std::string kind_text(const DepthPlane& plane) {
    if (!plane.transmission) return "";
    return plane.has_light ? ", glowing and dark" : ", a dark cloud";
}

}  // namespace

std::expected<std::vector<PlaneCandidate>, ParallaxError> caller_plane_candidates(const SceneOptions& options,
                                                                                  std::size_t width,
                                                                                  std::size_t height,
                                                                                  base::ProgressSink* progress) {
    std::vector<PlaneCandidate> candidates;
    for (const DepthPlaneSpec& plane : options.depth_planes) {
        // The mask is checked by itself before its shape is compared with the image, and both
        // before it is converted. The first refusal ends the whole call, dropping the candidates
        // gathered so far.
        if (auto checked = check_plane_mask(plane); !checked) return plane_refusal(plane, checked.error());
        if (auto refused = map_shape_refusal("plane mask", plane.mask_width, plane.mask_height, width, height))
            return plane_refusal(plane, *refused);
        std::optional<PlaneMask> mask = caller_plane_mask(plane, width, height);
        if (!mask) {
            base::report_warning(progress, "the depth plane " + plane.name + "'s mask marks nothing; it is left out");
            continue;
        }
        // A caller's plane has no catalog name and may always ask to dim; the extraction still
        // decides by distance.
        candidates.push_back({plane.name, std::move(*mask), "given", std::nullopt, plane.distance_pc, true});
    }
    return candidates;
}

std::vector<PlaneCandidate> catalogued_plane_candidates(const SceneOptions& options,
                                                        const CataloguedPlaneInputs& inputs,
                                                        base::ProgressSink* progress) {
    auto placed = place_nebula_distances(options, inputs.wcs, inputs.starless, inputs.focus, inputs.background_pc,
                                         inputs.given);
    // On failure the reporting call supplies the candidates to go on with, so the dust clouds
    // below are still built.
    NebulaCandidates nebulae = placed ? std::move(*placed) : report_nebula_failure(progress, placed.error());
    const std::vector<StarWithDistance> stars =
        stars_with_distance(inputs.gaia, inputs.wcs, inputs.starless.width, inputs.starless.height);
    // Stays empty without a star-count dust layer; the catalogued dark clouds are still passed on.
    std::optional<CloudRegions> regions;
    if (inputs.star_count_dust) regions = segment_dust_clouds(*inputs.star_count_dust);
    // Only the dark clouds are moved out here; the nebulae are still needed below.
    std::vector<PlaneCandidate> clouds = build_cloud_planes(std::move(nebulae.dark_clouds), regions, stars,
                                                            inputs.focus, inputs.background_pc, progress);
    if (nebulae.nebulae.empty() && clouds.empty())
        base::report_note(progress, "no catalogued nebula or dust cloud in the field lies at a distance of its own");
    std::vector<PlaneCandidate> candidates = std::move(nebulae.nebulae);
    std::ranges::move(clouds, std::back_inserter(candidates));
    return candidates;
}

std::vector<DepthPlane> extract_depth_planes(LightImage& starless, std::vector<PlaneCandidate> candidates,
                                             double background_pc, PreparationSummary& summary,
                                             base::ProgressSink* progress) {
    std::vector<double> weights;
    // Weighed once up front, since the weights serve both the sorting and the reported share of
    // the image.
    for (const PlaneCandidate& candidate : candidates) weights.push_back(mask_weight(candidate.mask));
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted instead of the candidates, so `weights[index]` keeps matching its
    // candidate. Equal weights keep their given order, and the total-order key gives even a NaN a
    // fixed place.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return base::total_order_key(weights[a]) < base::total_order_key(weights[b]);
    });

    const double image_area = static_cast<double>(starless.width) * static_cast<double>(starless.height);
    std::vector<DepthPlane> kept;
    for (const std::size_t index : order) {
        const PlaneCandidate& candidate = candidates[index];
        // Only a plane nearer than the background can darken it. With the background at 1000 pc, a
        // cloud at 400 pc may dim, but one at exactly 1000 pc may not.
        const bool may_dim_here = candidate.may_dim && candidate.distance_pc < background_pc;
        std::optional<DepthPlane> plane =
            extract_plane_layers(starless, candidate.mask, candidate.distance_pc, candidate.name, may_dim_here, kept);
        if (!plane) {
            base::report_warning(progress, "nothing in the depth plane " + candidate.name +
                                               " stands apart from the light around it; it is left out");
            continue;
        }
        // The share is the mask's weight over the image's area: a weight of 50,000 in a 1000 ×
        // 1000 image prints as 5.0%, while the summary stores the fraction 0.05.
        base::report_note(progress, "depth plane " + candidate.name + " at " +
                                        base::format_fixed(candidate.distance_pc, 0) + " pc (" + candidate.basis +
                                        ")" + kind_text(*plane) + ", over " +
                                        base::format_fixed(100.0 * weights[index] / image_area, 1) + "% of the image");
        // Recorded before the plane is moved into `kept`, as it still reads the plane's
        // transmission. Left-out candidates never get here, so the entries follow the order of the
        // kept planes.
        summary.planes.push_back({candidate.name, candidate.basis, candidate.catalog_name, candidate.distance_pc,
                                  weights[index] / image_area, plane->transmission.has_value()});
        kept.push_back(std::move(*plane));
    }
    return kept;
}

}  // namespace vantu::parallax
