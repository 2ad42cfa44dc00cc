#pragma once

// Applying a plan: every pixel through the plan's curves, in chunks of 16384 pixels on the
// worker pool. Non-finite samples give 0, or a black pixel under luminance preservation.

#include <cstddef>
#include <expected>
#include <span>

#include "base/buffer.hpp"
#include "stretch/stretch_error.hpp"
#include "stretch/stretch_plan.hpp"

namespace vantu::stretch {

// A new sequence of the input's length and layout, every value in [0, 1]. The input must not
// change while the call runs.
std::expected<base::Buffer<float>, StretchError> apply_stretch_plan(const StretchPlan& plan,
                                                                    std::span<const float> samples,
                                                                    std::size_t channels);

}  // namespace vantu::stretch
