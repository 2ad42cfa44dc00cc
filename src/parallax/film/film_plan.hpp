#pragma once

// The filmed part of a video: everything its frames need besides the shared prepared scene.
// Immutable once built; any number of threads may draw frames from it at once.

#include <memory>
#include <optional>

#include "parallax/options/parallax_options.hpp"
#include "parallax/overlay/label_plan.hpp"
#include "parallax/scene/prepared_scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

struct FilmPlan {
    FilmOptions options;              // as filmed: a planned automatic tour stands in `tour`
    std::optional<LabelPlan> labels;  // none when nothing is drawn over the light
    CameraPath camera;                // after the fit
    PreparationSummary summary;       // the scene's, with this film's labels and fit
    std::shared_ptr<const PreparedScene> scene;
};

}  // namespace vantu::parallax
