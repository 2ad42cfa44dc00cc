#pragma once

// The stops of an automatic tour: the whole image, each target framed, turned and panned in
// route order (with a pull-back between two deep views far apart), and a last drift over the
// whole image.

#include <optional>
#include <string>
#include <vector>

#include "parallax/options/parallax_options.hpp"
#include "parallax/tour/tour_targets.hpp"

namespace vantu::parallax {

struct PlannedStop {
    TourStop stop;
    std::optional<std::string> name;  // the target's; none for whole-image and pull-back stops
};

// `targets` highest score first; `depth_limit` is 1 without a scene.
std::vector<PlannedStop> plan_tour_stops(const std::vector<TourTarget>& targets, const TourGeometry& geometry,
                                         double hold, double motion, double depth_limit);

}  // namespace vantu::parallax
