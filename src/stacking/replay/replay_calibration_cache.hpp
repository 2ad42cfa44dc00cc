#pragma once

// The calibration sets of a reintegration's replays: the set the stack uses now is borrowed;
// an earlier one is loaded again from its master files and kept for the next frame that
// needs it, at most two at a time.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

class ReplayCalibrationCache {
public:
    // The set of calibration source `source`: the stack's own for its last source; else loaded
    // with the master loader's errors, or "calibration masters are no longer available" for
    // masters that were supplied in memory. Safe to call from several threads.
    std::expected<std::shared_ptr<const CalibrationSet>, StackError> load(const LiveStack& stack,
                                                                          std::uint32_t source);

private:
    static constexpr std::size_t kept_sets = 2;

    std::mutex lock_;
    std::deque<std::pair<std::uint32_t, std::shared_ptr<const CalibrationSet>>> sets_;  // oldest first
};

}  // namespace vantu::stacking
