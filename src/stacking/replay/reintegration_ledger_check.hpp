#pragma once

// Whether every admitted frame of a live stack can be prepared again from its source.

#include <optional>
#include <string>

#include "stacking/live/live_stack.hpp"

namespace vantu::stacking {

// None when it can; otherwise why not, naming the first refused frame 1-based: a ledger that
// does not cover the accepted frames (a context saved before the ledger was recorded), a
// frame supplied as pixels, or one calibrated with in-memory masters since replaced.
std::optional<std::string> check_ledger_for_reintegration(const LiveStack& stack);

}  // namespace vantu::stacking
