#pragma once

// Scene preparation: from the starless and stars display images and their plate solution to a
// prepared scene, stage by stage in a fixed order, with its notes, warnings and cancel polls.

#include <expected>

#include "base/progress.hpp"
#include "core/wcs/wcs.hpp"
#include "image_io/rgb_float_image.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/prepared_scene.hpp"

namespace vantu::parallax {

// The images are taken by value so that each is freed once it has become light; each must hold
// 3 × width × height samples. `progress` may be null. Polls `cancel` after star detection,
// after the star distances, after the depth planes and at the end.
std::expected<PreparedScene, ParallaxError> build_prepared_scene(image_io::RgbFloatImage starless,
                                                                 image_io::RgbFloatImage stars, const core::Wcs& wcs,
                                                                 const ParallaxOptions& options,
                                                                 base::ProgressSink* progress,
                                                                 base::CancelPoll& cancel);

}  // namespace vantu::parallax
