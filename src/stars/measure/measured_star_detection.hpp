#pragma once

// The measured-star detector on one uint16 frame: hot-pixel filter, optional binning, the
// measurement pass and the scale-back of a binned result to input pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/progress.hpp"
#include "stars/measure/detector_options.hpp"
#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

// `frame` holds width x height samples, width and height at least 1. Binning is used only
// when each binned side keeps at least 16 pixels. `cancel` is asked between stages; none when
// it said stop.
std::optional<StarDetectionResult> run_measured_star_detection(std::span<const std::uint16_t> frame,
                                                               std::size_t width, std::size_t height,
                                                               const MeasuredStarDetectorOptions& options,
                                                               base::CancelPoll& cancel);

}  // namespace vantu::stars
