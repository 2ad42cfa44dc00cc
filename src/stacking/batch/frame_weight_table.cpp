/*
 * Turns the optional weight lists into the table the passes read, with each weight widened to
 * double and its reciprocal computed once per frame instead of at every sample.
 */
#include "stacking/batch/frame_weight_table.hpp"

#include <string>

namespace vantu::stacking {
namespace {

std::expected<FrameWeightTable, StackError> collect(const std::vector<std::vector<float>>& lists, WeightKind kind,
                                                    std::size_t channels) {
    FrameWeightTable table{kind, {}};
    table.frames.reserve(lists.size());
    for (std::size_t f = 0; f < lists.size(); ++f) {
        // One list of the wrong length fails the whole table; the message gives the 0-based frame
        // index.
        if (lists[f].size() != channels)
            return std::unexpected(StackError::stacking(
                "frame " + std::to_string(f) + " has " + std::to_string(lists[f].size()) + " weights for " +
                std::to_string(channels) + " channel(s)"));
        FrameWeight entry;
        for (std::size_t c = 0; c < channels; ++c) {
            entry.weight[c] = static_cast<double>(lists[f][c]);
            // Relies on the positive weights validate_batch_stack_options demands, since zero
            // would store infinity. A weight of 0.5 stores 2.0.
            entry.reciprocal[c] = 1.0 / entry.weight[c];
        }
        table.frames.push_back(entry);
    }
    return table;
}

}  // namespace

FrameWeightTable unit_frame_weights(std::size_t frame_count) {
    return {WeightKind::unit, std::vector<FrameWeight>(frame_count)};
}

std::expected<FrameWeightTable, StackError> collect_scalar_frame_weights(const std::vector<std::vector<float>>& lists) {
    return collect(lists, WeightKind::scalar, 1);
}

std::expected<FrameWeightTable, StackError> collect_rgb_frame_weights(const std::vector<std::vector<float>>& lists) {
    return collect(lists, WeightKind::colour, 3);
}

std::expected<FrameWeightTable, StackError> batch_frame_weights(
    const std::optional<std::vector<std::vector<float>>>& lists, std::size_t frame_count, std::size_t channels) {
    // The frame count sizes only the unit table; with lists the table has one entry per list, so
    // their number must already match.
    if (!lists) return unit_frame_weights(frame_count);
    // Every channel count other than 1 takes the colour path, which demands three weights per
    // list.
    return channels == 1 ? collect_scalar_frame_weights(*lists) : collect_rgb_frame_weights(*lists);
}

}  // namespace vantu::stacking
