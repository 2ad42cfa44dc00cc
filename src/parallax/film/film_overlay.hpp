#pragma once

// The overlay of a video being filmed: the user's labels, the catalogued ones, the tour
// titles and the watermark, measured in the built-in typeface and laid out over every frame.

#include <expected>
#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/overlay/label_plan.hpp"
#include "parallax/scene/prepared_scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// None when the video shows no label, no title and no watermark. A catalog failure is only a
// warning; the count of catalogued labels goes into `summary`. Fails with the label-font error
// when the built-in faces do not parse, and with the stopped error when `cancel` says so.
std::expected<std::optional<LabelPlan>, ParallaxError> plan_film_overlay(
    const PreparedScene& prepared, const FilmOptions& film, const std::vector<TourStop>& timeline,
    const CameraPath& path, PreparationSummary& summary, base::ProgressSink* sink, base::CancelPoll& cancel);

}  // namespace vantu::parallax
