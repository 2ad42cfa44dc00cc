#pragma once

// Per-frame weights and their reciprocals in double precision, as the kernels read them.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "stacking/stack_error.hpp"

namespace vantu::stacking {

enum class WeightKind {
    unit,    // every frame (1, 1), any channel count; accumulation by coverage count
    scalar,  // one weight per one-channel frame
    colour,  // three weights per three-channel frame, channel k of pixel p at position 3p + k
};

// Weight and reciprocal of one frame; scalar and unit tables use channel 0 only.
struct FrameWeight {
    double weight[3] = {1.0, 1.0, 1.0};
    double reciprocal[3] = {1.0, 1.0, 1.0};
};

struct FrameWeightTable {
    WeightKind kind = WeightKind::unit;
    std::vector<FrameWeight> frames;
};

FrameWeightTable unit_frame_weights(std::size_t frame_count);
std::expected<FrameWeightTable, StackError> collect_scalar_frame_weights(const std::vector<std::vector<float>>& lists);
std::expected<FrameWeightTable, StackError> collect_rgb_frame_weights(const std::vector<std::vector<float>>& lists);

// The table of a batch run: unit without lists, else scalar or colour by the frames' channels.
std::expected<FrameWeightTable, StackError> batch_frame_weights(
    const std::optional<std::vector<std::vector<float>>>& lists, std::size_t frame_count, std::size_t channels);

}  // namespace vantu::stacking
