#pragma once

// Checks one frame against the accumulator and prepares its drop geometry, CFA table and
// normalization axis tables for the band kernel.

#include <expected>

#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/drizzle/drizzle_frame.hpp"

namespace vantu::stacking {

DrizzleGrid drizzle_grid(const DrizzleAccumulator& accumulator);

// The result refers to `frame` (and its parts), which must outlive it.
std::expected<PreparedDrizzleFrame, StackError> prepare_drizzle_frame(const DrizzleAccumulator& accumulator,
                                                                      const DrizzleFrame& frame);

}  // namespace vantu::stacking
