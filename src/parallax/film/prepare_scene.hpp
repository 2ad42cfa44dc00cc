#pragma once

// A new video's whole preparation: the scene built from its images, then filmed once.

#include <expected>

#include "base/progress.hpp"
#include "core/wcs/wcs.hpp"
#include "image_io/rgb_float_image.hpp"
#include "parallax/film/film_plan.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

std::expected<FilmPlan, ParallaxError> prepare_scene(image_io::RgbFloatImage starless, image_io::RgbFloatImage stars,
                                                     const core::Wcs& wcs, const ParallaxOptions& options,
                                                     base::ProgressSink* progress, base::CancelPoll& cancel);

}  // namespace vantu::parallax
