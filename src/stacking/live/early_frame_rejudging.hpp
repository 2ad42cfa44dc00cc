#pragma once

// The online delta-sigma test has no statistics for the first frames of a stack: until a
// sample holds warmup_samples values (at least two), every value goes in untested, so a
// satellite trail or a cosmic ray in the reference or the next frames would stay. Those
// frames' samples are kept as they are integrated and, once every frame is in, each is judged
// again against the statistics of all the other frames: a value refused then is taken back
// out of the running mean and counted as rejected. The band is the delta-sigma test's,
// widened by how much the others' mean varies around the sample: frames are resampled onto
// the grid at different phases (the reference not at all), so at a star's core or edge they
// differ by more than the noise without any being wrong.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/live/live_stack.hpp"

namespace vantu::stacking {

// Samples of a frame integrated before the test could judge them.
struct HeldFrame {
    std::optional<std::size_t> report_index;  // position among the pushed frames; none for the reference
    base::Buffer<float> samples;               // none: the stack's reference image
    std::vector<float> weights;                // per channel; empty under equal weighting
};

// Judges the samples of one frame already integrated into `accumulators`, laid out on `grid`,
// against the statistics of the other frames (those of samples with at least
// max(2, warmup_samples) other values; weights as for accumulate_frame_samples): a sample is
// refused beyond low_sigma / high_sigma times the others' sigma plus twice the largest
// difference between the others' mean at it and at its eight neighbours of the same channel. A refused
// sample is taken back out and counted in the rejection array. Returns how many were refused.
std::uint64_t rejudge_frame_samples(LiveAccumulators& accumulators, std::span<const float> samples,
                                    std::span<const float> weights, const FrameShape& grid,
                                    const DeltaSigmaOptions& test);

struct RejudgedFrame {
    std::optional<std::size_t> report_index;
    std::uint64_t refused = 0;  // samples taken back out
};

class EarlyFrameRejudging {
public:
    // Holds the stack's reference frame when the stack opened by integrating it.
    explicit EarlyFrameRejudging(const LiveStack& stack);

    // Pushes a raw frame like push_raw_frame, integrating it as integrate() does.
    std::expected<FrameOutcome, StackError> push(LiveStack& stack, SourceFrame frame, std::size_t report_index);

    // Integrates a prepared frame like integrate_prepared_frame, first keeping a copy of its
    // samples when the stack would integrate them untested; the copy is dropped if the frame is
    // refused.
    FrameOutcome integrate(LiveStack& stack, PreparedFrameOutcome prepared, std::size_t report_index);

    // Judges every held frame again, in the order they were integrated, and releases them.
    // Under "none" rejection nothing is judged.
    std::expected<std::vector<RejudgedFrame>, StackError> rejudge(LiveStack& stack);

private:
    std::vector<HeldFrame> held_;
};

}  // namespace vantu::stacking
