/*
 * Turns catalogue hits into a short list of places worth showing. Each hit passes the kind, edge
 * and size filters, gets a score from its catalogue, brightness, name and extent, and must have a
 * usable framing. The survivors are sorted by score and picked greedily, so a better target claims
 * its surroundings before a lesser one is looked at. Depths are filled in by a separate step,
 * which needs a scene and the final target positions.
 */
#include "parallax/tour/tour_targets.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/white_space.hpp"
#include "core/catalog/catalog_object.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/overlay/catalogue_colour.hpp"
#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

constexpr double edge_margin = 0.03;     // of the shorter image side
constexpr double largest_radius = 0.35;  // of the shorter image side
// A bare LBN entry at 0.4 falls short, but a common name lifts it to 0.6.
constexpr double worth_a_visit = 0.5;
constexpr std::uint64_t default_target_count = 12;
constexpr double least_separation = 0.08;  // of the diagonal

// The designation decides first; the object kind only matters when none of the earlier prefixes
// match.
double catalogue_base(std::string_view identifier, std::uint8_t kind) {
    const std::string_view id = base::trim_white_space(identifier);
    if (starts_with_catalogue_number(id, "M")) return 1.0;
    if (starts_with_catalogue_number(id, "NGC")) return 0.8;
    if (starts_with_catalogue_number(id, "IC") || is_sharpless_designation(id) ||
        starts_with_catalogue_word(id, "vdB") || starts_with_catalogue_word(id, "Ced"))
        return 0.7;
    if (starts_with_catalogue_word(id, "UGC") || starts_with_catalogue_word(id, "Abell")) return 0.5;
    if (starts_with_catalogue_word(id, "LBN")) return 0.4;
    if (starts_with_catalogue_word(id, "LDN")) return 0.3;
    if (starts_with_catalogue_number(id, "B") || kind == catalog::dark_cloud_object_kind) return 0.3;
    return 0.4;
}

// Adds bonuses to the catalogue base, up to 1.6 in total. An NGC object of magnitude 8, with a
// common name and 10 arcminutes across, scores 0.8 + 0.125 + 0.2 + 0.075 = 1.2. A missing
// magnitude or size adds nothing.
double candidate_score(const catalog::CatalogObject& object) {
    double score = catalogue_base(object.designation, object.kind);
    if (object.magnitude) score += 0.25 * std::clamp((16.0 - *object.magnitude) * 0.0625, 0.0, 1.0);
    if (!object.common_name.empty()) score += 0.2;
    if (object.major_axis_arcmin)
        score += 0.15 * std::min(0.5 * std::log10(std::max(static_cast<double>(*object.major_axis_arcmin), 1.0)), 1.0);
    return score;
}

}  // namespace

// The smaller ratio sets the scale, so the view has the frame's shape and stays within the image:
// a 4000x3000 image and a 1920x1080 frame give half views of 2000 and 1125. The frame sides must
// not be zero.
TourGeometry::TourGeometry(double image_width, double image_height, double frame_width, double frame_height)
    : width(image_width), height(image_height), diagonal(std::hypot(image_width, image_height)) {
    const double scale = std::min(image_width / frame_width, image_height / frame_height);
    half_view_x = frame_width * scale / 2.0;
    half_view_y = frame_height * scale / 2.0;
}

// The tighter axis decides, and the result is negative for a point outside the image.
double TourGeometry::edge_room(double x, double y) const {
    return std::min(std::min(x, width - 1.0 - x) / half_view_x, std::min(y, height - 1.0 - y) / half_view_y);
}

// Sizes the view so that the radius fills 0.6 of the shorter half view, treating tiny objects as
// 1% of the diagonal. With half views of 2000 and 1125 and a diagonal of 5000, a radius of 135
// near the centre needs 135 / 0.6 / 1125 = 0.2. Little edge room shrinks the view, though never
// below 0.12.
std::optional<double> target_view(double x, double y, double radius, const TourGeometry& geometry) {
    const double need =
        std::max(radius, 0.01 * geometry.diagonal) / 0.6 / std::min(geometry.half_view_x, geometry.half_view_y);
    const double room = geometry.edge_room(x, y) / 0.45;
    const double view = std::max(0.12, std::min(std::clamp(need, 0.15, 0.7), room));
    // An object too big for the zoom-1 view is kept only where edge room has already cut the view
    // below 0.6.
    if (need <= 1.0 || view < 0.6) return view;
    return std::nullopt;
}

std::optional<TourTarget> score_tour_candidate(const catalog::ObjectInField& hit, const TourGeometry& geometry,
                                               double threshold) {
    const catalog::CatalogObject& object = hit.object;
    if (catalog::is_star_like_object_kind(object.kind) || object.kind == catalog::never_shown_object_kind)
        return std::nullopt;
    const double shorter = std::min(geometry.width, geometry.height);
    const double margin = edge_margin * shorter;
    if (hit.x < margin || hit.x >= geometry.width - margin || hit.y < margin || hit.y >= geometry.height - margin)
        return std::nullopt;
    const double radius = hit.semi_major_px;
    if (radius > largest_radius * shorter) return std::nullopt;
    TourTarget target;
    target.name = catalogued_object_label(object);
    target.score = candidate_score(object);
    // Only whether a view exists matters here; its size is not stored in the target.
    if (target.score < threshold || !target_view(hit.x, hit.y, radius, geometry)) return std::nullopt;
    target.x = hit.x;
    target.y = hit.y;
    target.radius = radius;
    return target;
}

std::vector<TourTarget> choose_tour_targets(const std::vector<catalog::ObjectInField>& hits,
                                            const TourGeometry& geometry, std::optional<std::uint64_t> targets) {
    // An explicit count lifts the score threshold, so low-scoring objects can help to fill it.
    const double threshold = targets ? -INFINITY : worth_a_visit;
    std::vector<TourTarget> candidates;
    for (const catalog::ObjectInField& hit : hits)
        if (auto candidate = score_tour_candidate(hit, geometry, threshold)) candidates.push_back(std::move(*candidate));
    // The stable sort keeps equal scores in the order of the hits, which makes the choice
    // repeatable.
    std::ranges::stable_sort(candidates, std::ranges::greater{}, &TourTarget::score);

    const std::uint64_t wanted = targets.value_or(default_target_count);
    const double separation = least_separation * geometry.diagonal;
    std::vector<TourTarget> chosen;
    for (TourTarget& candidate : candidates) {
        if (chosen.size() >= wanted) break;
        // Only kept targets crowd a candidate; one that was itself dropped blocks nobody. With a
        // diagonal of 5000 the separation is 400 pixels.
        const bool crowded = std::ranges::any_of(chosen, [&](const TourTarget& kept) {
            return std::hypot(candidate.x - kept.x, candidate.y - kept.y) < separation;
        });
        if (!crowded) chosen.push_back(std::move(candidate));
    }
    return chosen;
}

double assign_target_depths(std::vector<TourTarget>& targets, const Scene& scene) {
    for (TourTarget& target : targets) {
        target.distance = depth_at_pixel(scene, target.x, target.y);
        target.depth_ratio = target.distance / scene.background_pc;
        // The exact comparison works because depth_at_pixel returns background_pc itself when no
        // plane holds the pixel.
        target.in_plane = target.distance != scene.background_pc;
    }
    return std::max(scene.far_pc, scene.pixels_per_radian) / scene.background_pc;
}

}  // namespace vantu::parallax
