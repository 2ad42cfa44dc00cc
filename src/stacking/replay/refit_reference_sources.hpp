#pragma once

// The reference background of a "local-background" reintegration's refit, computed from the
// stack's admitted frames: from their kept background samples when the store has them all,
// else from the frames themselves, read back from the store or prepared again.

#include <expected>
#include <vector>

#include "stacking/replay/replay_context.hpp"

namespace vantu::stacking {

// Samples in the layout's order. `memory_budget` bounds the bands read from the store.
std::expected<std::vector<float>, StackError> fit_reintegration_reference(const ReplayContext& context,
                                                                          const BackgroundSampleLayout& layout,
                                                                          std::size_t memory_budget);

}  // namespace vantu::stacking
