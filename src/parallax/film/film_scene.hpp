#pragma once

// Filming a prepared scene: the tour settled, the camera path built and fitted to the image,
// the labels and titles planned. Nothing here draws a frame.

#include <expected>
#include <memory>

#include "base/progress.hpp"
#include "parallax/film/film_plan.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// `progress` may be null. The plan keeps the scene; a failure lets it go.
std::expected<FilmPlan, ParallaxError> film_scene(std::shared_ptr<const PreparedScene> scene,
                                                  const FilmOptions& options, base::ProgressSink* progress,
                                                  base::CancelPoll& cancel);

}  // namespace vantu::parallax
