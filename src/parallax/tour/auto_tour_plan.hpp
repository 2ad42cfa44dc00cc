#pragma once

// An automatic tour of the catalogued objects on a plate-solved image: the objects worth a
// visit, their order, and how the camera frames, turns, pans and waits at each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/planned_stops.hpp"

namespace vantu::parallax {

struct AutoTourPlan {
    std::vector<PlannedStop> stops;
    ImagePoint focus;  // the image position of the target most worth a visit
    std::string focus_name;
};

// Deterministic for the same catalog, solution, sizes and settings. With a scene, targets in
// its depth planes are framed at their depth. The catalog opener's error is returned as it is;
// every other failure is a message.
std::expected<AutoTourPlan, ParallaxError> plan_auto_tour(const core::Wcs& wcs, std::uint32_t image_width,
                                                          std::uint32_t image_height,
                                                          const std::optional<std::filesystem::path>& objects_path,
                                                          std::uint64_t frame_width, std::uint64_t frame_height,
                                                          const AutoTour& auto_tour, const Scene* scene);

}  // namespace vantu::parallax
