/*
 * Checks the options of a batch run in order, frame count, rejection options, then weight lists,
 * and returns the first failure as a stacking error.
 */
#include "stacking/batch/batch_options.hpp"

#include <cmath>
#include <string>

namespace vantu::stacking {
namespace {

bool positive_finite(float value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

std::expected<void, StackError> validate_batch_stack_options(std::size_t frame_count,
                                                             const BatchStackOptions& options) {
    // Sample counts and coverage are 32-bit and grow by at most one per frame, so this bound keeps
    // them from wrapping.
    if (frame_count == 0 || frame_count > 0xFFFFFFFFu)
        return std::unexpected(StackError::stacking("batch stack frame count must fit a nonzero u32"));
    if (!positive_finite(options.sigma_low) || !positive_finite(options.sigma_high) ||
        !positive_finite(options.minimum_sigma))
        return std::unexpected(StackError::stacking("invalid batch rejection options"));
    if (!options.frame_weights) return {};
    const auto& lists = *options.frame_weights;
    if (lists.size() != frame_count)
        return std::unexpected(StackError::stacking(
            "batch stack has " + std::to_string(lists.size()) + " frame weights for " +
            std::to_string(frame_count) + " frames"));
    for (const auto& list : lists) {
        // An empty list is refused here, but a length that does not suit the channels shows only
        // when the weight table is collected. Zero must fail because collect takes reciprocals.
        bool valid = !list.empty();
        for (const float weight : list) valid = valid && positive_finite(weight);
        if (!valid) return std::unexpected(StackError::stacking("batch frame weights must be finite and positive"));
    }
    return {};
}

}  // namespace vantu::stacking
