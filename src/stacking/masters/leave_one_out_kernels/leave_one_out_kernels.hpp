#pragma once

// The per-sample loops of the leave-one-out integration, one build per processor target. Every
// build does the same double and float operations in the same order, so all give the same
// bits; they differ only in how many samples run at once.

#include <cstddef>
#include <cstdint>

#include "platform/processor/cpu_features.hpp"

namespace vantu::stacking {

// Verdicts of a sample against the mean and spread of the other inputs.
enum LeaveOneOutVerdict : std::uint8_t { kKept = 0, kRejected = 1, kUndecided = 2 };

struct LeaveOneOutKernels {
    // Adds input number n (from 1) to the running mean and second moment of each sample.
    void (*accumulate_moments)(const float* x, std::size_t length, float n, float* mean, float* second_moment);
    // Most values lie clearly inside or outside their limit: squared, without the root, with a
    // margin far wider than rounding, the answer is the exact test's. Others get kUndecided.
    void (*clear_verdicts)(const float* x, const float* mean, const float* second_moment, std::size_t length,
                           double inputs, double sigma_low, double sigma_high, std::uint8_t* verdict);
    // Folds the samples whose verdict is kKept into the running output mean and counts them;
    // returns false, folding anyway, when a kept sample's count would overflow.
    bool (*fold_kept_samples)(const float* x, const std::uint8_t* verdict, std::size_t length,
                              std::uint32_t* accepted_count, float* output, std::uint64_t& kept);
    // The same with 16-bit counts, for fewer than 65535 inputs.
    bool (*fold_kept_samples_u16)(const float* x, const std::uint8_t* verdict, std::size_t length,
                                  std::uint16_t* accepted_count, float* output, std::uint64_t& kept);
};

// The best build for this processor, chosen once.
const LeaveOneOutKernels& leave_one_out_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const LeaveOneOutKernels* leave_one_out_kernels_for(platform::CpuTarget target);

namespace baseline_target {
extern const LeaveOneOutKernels leave_one_out_build;
}
namespace avx2_target {
extern const LeaveOneOutKernels leave_one_out_build;
}

}  // namespace vantu::stacking
