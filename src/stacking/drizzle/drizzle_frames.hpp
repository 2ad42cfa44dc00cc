#pragma once

// Drizzles frames onto an accumulator through their stored registrations.

#include <expected>
#include <span>

#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/drizzle/drizzle_frame.hpp"

namespace vantu::stacking {

// Every frame is checked and prepared before anything is added, so a failure leaves the
// accumulator as it was. Repeated calls add to the sums in call order.
std::expected<void, StackError> drizzle_frames(DrizzleAccumulator& accumulator, std::span<const DrizzleFrame> frames);

}  // namespace vantu::stacking
