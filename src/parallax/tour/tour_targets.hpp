#pragma once

// Which catalogued objects an automatic tour visits: the filter and score of each object on the
// image, the framing test that says whether an object has a view of its own, and the choice of
// well-separated targets, highest score first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/object_footprint.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// The image and frame sizes and what the planner derives from them, in image pixels.
struct TourGeometry {
    double width = 0.0;
    double height = 0.0;
    double half_view_x = 0.0;  // half the zoom-1 view, the whole image fitted into the frame
    double half_view_y = 0.0;
    double diagonal = 0.0;

    TourGeometry(double image_width, double image_height, double frame_width, double frame_height);
    double view_height() const { return 2.0 * half_view_y; }
    // Distance from the nearest image edge, in zoom-1 half views.
    double edge_room(double x, double y) const;
};

struct TourTarget {
    bool in_plane = false;  // in a depth plane off the background distance (only with a scene)
    double distance = 0.0;  // parsecs, only with a scene
    std::string name;
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;  // image pixels
    double score = 0.0;
    double depth_ratio = 1.0;  // distance / background distance
};

// The fraction of the zoom-1 half view the object's framing takes; none when it has no view of
// its own.
std::optional<double> target_view(double x, double y, double radius, const TourGeometry& geometry);

// None when the object is star-like or never toured, too near an edge, too large, scores below
// `threshold` or has no view of its own.
std::optional<TourTarget> score_tour_candidate(const core::catalog::ObjectInField& hit, const TourGeometry& geometry,
                                               double threshold);

// Highest score first; at most `targets` (12 when not given), none closer than 0.08 of the
// diagonal to a better one. Without `targets` only scores of at least 0.5 count.
std::vector<TourTarget> choose_tour_targets(const std::vector<core::catalog::ObjectInField>& hits,
                                            const TourGeometry& geometry, std::optional<std::uint64_t> targets);

// Sets each target's distance and depth ratio from the scene's planes; returns the depth limit,
// the farthest distance the camera frames as a ratio to the background.
double assign_target_depths(std::vector<TourTarget>& targets, const Scene& scene);

}  // namespace vantu::parallax
