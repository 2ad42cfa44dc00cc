#pragma once

// Bias and dark masters integrated without holding the inputs: a first pass folds every input
// into a per-sample running mean and second moment; a second pass reads them again and keeps
// each value that is no outlier against the mean and spread of all the other inputs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "base/buffer.hpp"
#include "stacking/masters/master_pass.hpp"

namespace vantu::stacking {

struct RunningMoments {
    std::vector<float> mean;
    std::vector<float> second_moment;
};

struct SampleVerdicts {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
    // From three inputs on every non-finite value is undecided, so the step sees each one.
    bool non_finite = false;
};

struct LeaveOneOutIntegration {
    base::Buffer<float> output;
    std::vector<MasterInputStatistics> input_statistics;  // per input, in order
    std::uint64_t accepted_samples = 0;
    std::uint64_t rejected_samples = 0;
    std::uint64_t fallback_pixels = 0;  // samples whose every value was rejected
};

// Welford's update in single precision; `n` counts the inputs folded so far, this one included.
void accumulate_running_moments(RunningMoments& moments, std::span<const float> samples, float n);

// The moments zeroed and folded again from the kept inputs (after dark level screening).
std::expected<void, StackError> rebuild_running_moments(std::span<const std::filesystem::path> kept,
                                                        const MasterPassContext& context, RunningMoments& moments);

// One input's samples judged against the other `inputs` - 1 and folded into the output mean;
// the counts are 16-bit when fewer than 65535 inputs cannot fill them.
std::expected<SampleVerdicts, StackError> leave_one_out_step(std::span<const float> samples,
                                                             const RunningMoments& moments, std::span<float> output,
                                                             std::span<std::uint32_t> accepted_count,
                                                             std::uint64_t inputs, float sigma_low, float sigma_high);
std::expected<SampleVerdicts, StackError> leave_one_out_step(std::span<const float> samples,
                                                             const RunningMoments& moments, std::span<float> output,
                                                             std::span<std::uint16_t> accepted_count,
                                                             std::uint64_t inputs, float sigma_low, float sigma_high);

// The second pass over the accepted inputs and the fallback fill.
std::expected<LeaveOneOutIntegration, StackError> integrate_leave_one_out(
    std::span<const std::filesystem::path> accepted, const MasterPassContext& context, const RunningMoments& moments);

}  // namespace vantu::stacking
