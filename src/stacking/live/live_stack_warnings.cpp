/*
 * Queues a stack's warnings until they are taken; the Bayer pattern warning is queued once per
 * stack, and taking the queue leaves its flag set, so later frames do not repeat it.
 */
#include <utility>

#include "stacking/live/live_stack.hpp"

namespace vantu::stacking {

void note_unread_bayer_pattern(LiveStack& stack, const std::optional<std::string>& value) {
    if (!value || stack.unread_bayer_pattern_warned) return;
    stack.unread_bayer_pattern_warned = true;
    stack.pending_warnings.push_back("BAYERPAT " + *value +
                                     " names no Bayer layout; the frames are stacked as one channel");
}

std::vector<std::string> take_stack_warnings(LiveStack& stack) { return std::exchange(stack.pending_warnings, {}); }

}  // namespace vantu::stacking
