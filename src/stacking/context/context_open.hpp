#pragma once

// A live stack reopened from its context file, ready to take more frames: what the file
// holds, and the reference star model recomputed from the image the stack aligns to.

#include <expected>
#include <filesystem>

#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Every failure is StackError::context_read naming the path.
std::expected<LiveStack, StackError> open_live_stack_context(const std::filesystem::path& path);

}  // namespace vantu::stacking
