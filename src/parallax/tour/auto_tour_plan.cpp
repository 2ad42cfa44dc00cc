/*
 * Plans a tour in one pass: settings are checked, catalogued objects on the image are listed,
 * targets are chosen from them, and the targets become timed camera stops. Each step returns early
 * on failure, so later steps can rely on what the earlier ones produced. A scene is optional and
 * affects only the depths at which targets are framed.
 */
#include "parallax/tour/auto_tour_plan.hpp"

#include <utility>
#include <variant>

#include "core/catalog/data_file_locate.hpp"
#include "core/catalog/object_footprint.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/options/option_checks.hpp"
#include "parallax/tour/tour_targets.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

std::unexpected<ParallaxError> refusal(std::string text) {
    return std::unexpected(ParallaxError::message(std::move(text)));
}

// Errors from locating and opening the catalog are passed on unchanged, while a failed listing is
// reduced to its text and wrapped as a message.
std::expected<std::vector<catalog::ObjectInField>, ParallaxError> objects_on_image(
    const core::Wcs& wcs, std::uint32_t width, std::uint32_t height,
    const std::optional<std::filesystem::path>& objects_path) {
    auto located = require_object_catalog(objects_path, "planning a tour needs the object catalog");
    if (!located) return std::unexpected(std::move(located).error());
    auto opened = open_object_catalog_at(*located);
    if (!opened) return std::unexpected(std::move(opened).error());
    auto hits = catalog::list_objects_in_footprint(*opened, wcs, width, height);
    if (!hits) return refusal(hits.error().text());
    return std::move(*hits);
}

}  // namespace

std::expected<AutoTourPlan, ParallaxError> plan_auto_tour(const core::Wcs& wcs, std::uint32_t image_width,
                                                          std::uint32_t image_height,
                                                          const std::optional<std::filesystem::path>& objects_path,
                                                          std::uint64_t frame_width, std::uint64_t frame_height,
                                                          const AutoTour& auto_tour, const Scene* scene) {
    // Both checks come before the catalog is touched, so bad settings are reported without opening
    // a file.
    if (auto checked = check_auto_tour(auto_tour); !checked) return refusal(std::move(checked).error());
    if (auto checked = check_frame_size(frame_width, frame_height); !checked) return refusal(std::move(checked).error());

    auto hits = objects_on_image(wcs, image_width, image_height, objects_path);
    if (!hits) return std::unexpected(std::move(hits).error());
    const TourGeometry geometry(image_width, image_height, static_cast<double>(frame_width),
                                static_cast<double>(frame_height));
    std::vector<TourTarget> targets = choose_tour_targets(*hits, geometry, auto_tour.targets);
    // This check also guards the front() calls below, which need at least one target.
    if (targets.empty()) return refusal("no catalogued objects in the field to tour: none has a view of its own");

    // Depths come before the stops, whose framing depends on them. Without a scene the limit is
    // 1.0, the depth ratio of the background itself.
    const double depth_limit = scene != nullptr ? assign_target_depths(targets, *scene) : 1.0;
    AutoTourPlan plan;
    // The focus is the first target as listed, not the first one visited: the planner routes
    // through its own indices and leaves this list as it is.
    plan.focus = {targets.front().x, targets.front().y};
    plan.focus_name = targets.front().name;
    plan.stops = plan_tour_stops(targets, geometry, auto_tour.hold, auto_tour.motion, depth_limit);
    return plan;
}

}  // namespace vantu::parallax
