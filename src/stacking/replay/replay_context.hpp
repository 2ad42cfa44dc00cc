#pragma once

// What every replay of an admitted frame during one reintegration shares: the stack, its
// retained-frame store (when there is one), the calibration sets loaded again and, under
// "local-background" normalization, the refitted tile offsets.

#include "stacking/live/live_stack.hpp"
#include "stacking/replay/normalization_refit.hpp"
#include "stacking/replay/replay_calibration_cache.hpp"
#include "stacking/replay/retained_frame_store.hpp"

namespace vantu::stacking {

struct ReplayContext {
    const LiveStack& stack;
    RetainedFrameStore* store = nullptr;
    ReplayCalibrationCache& calibration;
    NormalizationRefit* refit = nullptr;
};

}  // namespace vantu::stacking
