#pragma once

// Whether an admitted frame's source file is still the file that was stacked.

#include <expected>
#include <optional>

#include "stacking/reload/admitted_frame_reload.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// A frame without a source fails ("an admitted frame has no source file"); a source without a
// recorded identity passes. Otherwise the file must be a regular file (links followed) whose
// size and modification time equal the recorded ones: "{path} changed since it was stacked;
// rebuild the stack", also when its metadata cannot be read or its time lies before 1970.
std::expected<void, StackError> check_source_file_unchanged(const std::optional<AdmittedFrameSource>& source);

}  // namespace vantu::stacking
