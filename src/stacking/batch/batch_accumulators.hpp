#pragma once

// The output arrays of a batch integration over n = width x height x channels samples
// (StackImage order), and what they finish into.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "stacking/sample_outcome_codes.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Samples a frame's final pass examined (finite) and integrated.
struct FrameSampleCounts {
    std::uint64_t examined = 0;
    std::uint64_t integrated = 0;
};

struct BatchAccumulators {
    base::Buffer<float> mean;
    base::Buffer<float> second_moment;
    base::Buffer<float> weight_sum;  // empty unless weighted
    base::Buffer<std::uint32_t> coverage;
    base::Buffer<std::uint32_t> rejected;
};

// A mutable view of samples [start, start + length) of every array.
struct AccumulatorSlice {
    float* mean;
    float* second_moment;
    float* weight_sum;  // null unless weighted
    std::uint32_t* coverage;
    std::uint32_t* rejected;
    std::size_t length;

    AccumulatorSlice sub(std::size_t offset, std::size_t count) const {
        return {mean + offset, second_moment + offset, weight_sum ? weight_sum + offset : nullptr,
                coverage + offset, rejected + offset, count};
    }
};

struct BatchIntegration {
    StackImage mean;
    StackImage variance;
    base::Buffer<std::uint32_t> coverage;
    base::Buffer<std::uint32_t> rejected;
    std::uint32_t accepted_frames = 0;
    std::uint32_t rejected_frames = 0;  // always 0: every frame takes part
    std::vector<FrameSampleCounts> frame_counts;
    std::vector<SampleOutcomeCodes> codes;  // one plane per frame when asked for
};

// All zero; weight sums only when `weighted`.
BatchAccumulators new_batch_accumulators(std::size_t n, bool weighted);

AccumulatorSlice slice_batch_accumulators(BatchAccumulators& accumulators, std::size_t start, std::size_t end);

// Coverage 0 gives mean NaN and variance 0, coverage 1 variance 0, otherwise
// max(second moment / (c - 1), 0).
std::expected<BatchIntegration, StackError> finish_batch_accumulators(BatchAccumulators accumulators,
                                                                      std::size_t width, std::size_t height,
                                                                      std::size_t channels, std::uint32_t frame_count,
                                                                      std::vector<FrameSampleCounts> frame_counts);

}  // namespace vantu::stacking
