#pragma once

// Checkpointing a live stack: every check the reader will make runs first, then the file is
// written to a temporary beside the destination and renamed over it. The stack is not
// changed; a failure leaves no temporary file and an existing destination as it was.

#include <expected>
#include <filesystem>

#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Every failure is StackError::context_write naming the path.
std::expected<void, StackError> save_live_stack_context(const LiveStack& stack, const std::filesystem::path& path);

}  // namespace vantu::stacking
