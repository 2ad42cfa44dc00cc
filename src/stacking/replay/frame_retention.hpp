#pragma once

// Switching a live stack to keeping every frame it admits from now on, registered but not
// normalized, for reintegration.

#include <expected>
#include <filesystem>
#include <optional>

#include "stacking/live/live_stack.hpp"
#include "stacking/normalization/background_sample_layout.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// The positions of the background samples a "local-background" stack keeps of each frame;
// none under any other normalization.
std::optional<BackgroundSampleLayout> stack_background_sample_layout(const LiveStack& stack);

// Nothing when the stack keeps a store already or cannot be reintegrated. Otherwise the store
// is made, one pending frame per admitted one, and the integrated reference is kept at once.
// Fails with "cannot make a directory for frames kept for reintegration: {}", or with the
// error of mapping the reference (the new store is removed then). Failed writes only leave
// frames unkept.
std::expected<void, StackError> retain_frames_for_reintegration(LiveStack& stack,
                                                                const std::optional<std::filesystem::path>& scratch_directory);

}  // namespace vantu::stacking
