#pragma once

// Reintegration with a drizzle: every admitted frame is also dropped onto a grid `scale`
// times finer than the reference, leaving out each sample the integration rejected. On the
// band route the frames are drizzled after the integration; on the whole-frame route each is
// drizzled on a worker thread right after its final pass.

#include <expected>
#include <utility>

#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/drizzle/drizzle_result.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/replay/reintegration.hpp"

namespace vantu::stacking {

struct DrizzledReintegration {
    LiveStackImages stack;  // as reintegrate_live_stack gives it
    DrizzleResult drizzle;
};

// The drizzle options are checked again by the accumulator, after the reintegration's own
// preparation.
std::expected<DrizzledReintegration, StackError> reintegrate_drizzled_live_stack(const LiveStack& stack,
                                                                                 const ReintegrationRequest& request,
                                                                                 const DrizzleOptions& drizzle);

}  // namespace vantu::stacking
