#pragma once

// The running per-sample state of a live stack over the reference grid (samples indexed like
// a StackImage) and the online delta-sigma update that admits one frame into it.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

struct LiveAccumulators {
    std::vector<float> mean;            // running (weighted) mean; 0 before the first sample
    std::vector<float> second_moment;   // running sum of weighted squared deviations
    std::vector<std::uint32_t> coverage;   // samples integrated, saturating
    std::vector<std::uint32_t> rejection;  // samples refused by the online test, saturating
    std::optional<std::vector<float>> weight_sums;  // only under inverse-noise-variance weighting

    std::size_t sample_count() const { return mean.size(); }
};

// `samples` zeroed arrays of every kind; weight sums only when asked for.
LiveAccumulators new_live_accumulators(std::size_t samples, bool with_weight_sums);

struct FrameSampleTally {
    std::uint64_t integrated = 0;
    std::uint64_t refused = 0;
};

// None turns the online test off (the reference frame at opening).
using OnlineRejection = std::optional<DeltaSigmaOptions>;

// The online test and the update of one frame's samples (one per accumulator sample).
// Sample i takes weights[i mod k]; no weights means 1.0. Non-finite samples are skipped. The
// weighted update runs exactly when the accumulators keep weight sums. Runs on the pool in
// fixed chunks; the result does not depend on the worker count.
FrameSampleTally accumulate_frame_samples(LiveAccumulators& accumulators, std::span<const float> samples,
                                          const OnlineRejection& rejection, std::span<const float> weights);

// What accumulate_frame_samples would report, writing nothing. Once `enough` samples are counted
// as integrated the count may stop early: it then reports at least `enough` integrated, and its
// figures are not the frame's.
FrameSampleTally count_frame_samples(const LiveAccumulators& accumulators, std::span<const float> samples,
                                     const OnlineRejection& rejection, std::span<const float> weights,
                                     std::uint64_t enough = std::numeric_limits<std::uint64_t>::max());

// The fewest integrated samples whose fraction of `denominator`, as the float
// integrated / denominator, is not below `minimum_fraction`; denominator + 1 when no count is.
std::uint64_t fewest_integrated_samples(float minimum_fraction, std::size_t denominator);

// The stack's rejection settings as the update takes them.
OnlineRejection online_rejection(const RejectionMode& mode);

}  // namespace vantu::stacking
