#pragma once

// A flat becomes a response map: each channel divided by the median of its positive finite
// samples.

#include <expected>

#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// In place. The median is taken on an even stride of about 200000 to 400000 samples per
// channel; every sample of the channel, whatever its value, is divided by it. A channel with
// no positive finite sample taken fails.
std::expected<void, StackError> normalize_flat_master(StackImage& flat);

}  // namespace vantu::stacking
