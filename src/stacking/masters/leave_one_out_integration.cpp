/*
 * Combines calibration frames by judging each sample against the mean and spread of the other
 * inputs at the same position. A first pass gathers a running mean and second moment per sample
 * over all inputs; the second pass takes each input out of those moments again, decides whether it
 * fits the rest and folds it into the output if it does. The moments must therefore cover exactly
 * the inputs that are judged, which rebuild_running_moments ensures when the list has changed.
 * Positions where every input was rejected receive the plain mean at the end.
 */
#include "stacking/masters/leave_one_out_integration.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/saturating_cast.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

namespace vantu::stacking {
namespace {

using base::saturating_add;

// Samples per unit of parallel work. It also sizes the verdict array on each worker's stack, so
// raising it raises stack use.
constexpr std::size_t kChunk = 16384;
// Tolerance relative to the mean, about 9.5e-7, for when the other inputs agree and there is no
// spread to measure by.
constexpr double kRelativeFloor = 8.0 / 8388608.0;  // 8 single-precision units: 2^-23 * 8
constexpr double kSpreadFloor = 2.220446049250313e-16;  // 2^-52

std::size_t chunk_count(std::size_t samples) { return (samples + kChunk - 1) / kChunk; }

// Needs at least three inputs: the others number inputs - 1, and their sample variance divides by
// inputs - 2. Limits are strict, so a value exactly on one is kept, and a NaN distance fails every
// comparison and is kept too.
bool rejected_exactly(double d, double others_mean, double others_moment, double inputs, double sigma_low,
                      double sigma_high) {
    // Rounding can push the reduced moment slightly below zero; it is raised to 0 so that the root
    // does not become NaN.
    const double spread = std::sqrt((others_moment > 0 ? others_moment : 0.0) / (inputs - 2));
    // With no spread the sigma limits would shrink to nothing and reject mere rounding noise. A
    // mean of 1000 allows a distance of about 0.00095 instead; means smaller than 1 in size are
    // treated as 1, so the tolerance never reaches zero.
    if (spread <= kSpreadFloor) {
        const double magnitude = std::isnan(others_mean) ? 1.0 : std::max(std::abs(others_mean), 1.0);
        return std::abs(d) > magnitude * kRelativeFloor;
    }
    return d < -sigma_low * spread || d > sigma_high * spread;
}

struct OthersStatistics {
    double others_mean;
    double d;  // the value's distance from the others' mean
    double others_moment;
};

// Removes x from the moments without going back to the other inputs. For 1, 2 and 6 the mean is 3
// and the second moment 14. Taking out 6 gives a mean of (9 - 6) / 2 = 1.5, d = 4.5 and a moment
// of 14 - 3 * 4.5 = 0.5. The spread is then 0.71, so 6 is rejected at 3 sigma, though with itself
// included it lies only 1.1 sigma out.
OthersStatistics others_statistics(double x, double mean, double second_moment, double inputs) {
    const double others_mean = (mean * inputs - x) / (inputs - 1);
    const double d = x - others_mean;
    return {others_mean, d, second_moment - (x - mean) * d};
}

// Near the limit or the spread floor the test is taken exactly.
bool rejected_undecided(double x, double mean, double second_moment, double inputs, double sigma_low,
                        double sigma_high) {
    const auto [others_mean, d, others_moment] = others_statistics(x, mean, second_moment, inputs);
    return rejected_exactly(d, others_mean, others_moment, inputs, sigma_low, sigma_high);
}

}  // namespace

// `n` is the number of inputs including this one, so the first call passes 1. The moment buffers
// must be at least as long as `samples`. Workers write separate ranges and need no lock.
void accumulate_running_moments(RunningMoments& moments, std::span<const float> samples, float n) {
    const LeaveOneOutKernels& kernels = leave_one_out_kernels();
    platform::parallel_for(samples.size(), kChunk, [&](std::size_t begin, std::size_t end) {
        kernels.accumulate_moments(samples.data() + begin, end - begin, n, moments.mean.data() + begin,
                                   moments.second_moment.data() + begin);
    });
}

std::expected<void, StackError> rebuild_running_moments(std::span<const std::filesystem::path> kept,
                                                        const MasterPassContext& context, RunningMoments& moments) {
    // The buffers are cleared but not resized, so they must already have the frame's length.
    // Without the clearing, inputs no longer in the list would still weigh on the mean.
    std::fill(moments.mean.begin(), moments.mean.end(), 0.0f);
    std::fill(moments.second_moment.begin(), moments.second_moment.end(), 0.0f);
    return run_master_pass(kept, context, MasterStage::Reaccumulating,
                           [&](std::size_t i, PreparedMasterInput& input) -> std::expected<void, StackError> {
                               // The pass counts from 0, the running mean from 1.
                               accumulate_running_moments(moments, input.image.samples(), static_cast<float>(i + 1));
                               return {};
                           });
}

namespace {

// The counts' width picks the fold.
bool fold_kept(const LeaveOneOutKernels& kernels, const float* x, const std::uint8_t* verdict, std::size_t length,
               std::uint32_t* accepted_count, float* output, std::uint64_t& kept) {
    // A false result is taken by judge_and_fold as a count that cannot grow any further.
    return kernels.fold_kept_samples(x, verdict, length, accepted_count, output, kept);
}

bool fold_kept(const LeaveOneOutKernels& kernels, const float* x, const std::uint8_t* verdict, std::size_t length,
               std::uint16_t* accepted_count, float* output, std::uint64_t& kept) {
    return kernels.fold_kept_samples_u16(x, verdict, length, accepted_count, output, kept);
}

// Handles one input in three steps per chunk: the kernel settles the clear samples, the undecided
// ones are tested exactly, and the kept ones are folded into output and counts. Each chunk touches
// only its own range and its own entry in `chunks`. After an error some chunks are already folded,
// so output and counts must be dropped.
template <class Count>
std::expected<SampleVerdicts, StackError> judge_and_fold(std::span<const float> samples, const RunningMoments& moments,
                                                         std::span<float> output, std::span<Count> accepted_count,
                                                         std::uint64_t inputs, float sigma_low, float sigma_high) {
    const double n = static_cast<double>(inputs);
    const LeaveOneOutKernels& kernels = leave_one_out_kernels();
    std::vector<SampleVerdicts> chunks(chunk_count(samples.size()));
    std::atomic<bool> overflowed = false;
    platform::parallel_for(chunks.size(), 1, [&](std::size_t first_chunk, std::size_t end_chunk) {
        // The flag only spares other workers useless chunks, so relaxed order is enough; the
        // result is read after the parallel loop has ended.
        for (std::size_t chunk = first_chunk; chunk < end_chunk && !overflowed.load(std::memory_order_relaxed); ++chunk) {
            SampleVerdicts verdicts;
            const std::size_t first = chunk * kChunk;
            const std::size_t length = std::min(samples.size(), first + kChunk) - first;
            const float* x = samples.data() + first;
            const float* mean = moments.mean.data() + first;
            const float* second_moment = moments.second_moment.data() + first;
            std::array<std::uint8_t, kChunk> verdict;
            // With fewer than three inputs the others have no spread to judge by, so every sample
            // is kept.
            if (inputs >= 3)
                kernels.clear_verdicts(x, mean, second_moment, length, n, sigma_low, sigma_high, verdict.data());
            else
                std::fill_n(verdict.begin(), length, kKept);
            // Undecided verdicts are rare: found with memchr rather than a test per sample.
            std::uint8_t* const verdict_end = verdict.data() + length;
            // Each undecided byte is overwritten before the fold reads it, and the search resumes
            // just behind it. memchr returns null once none is left, which ends the loop.
            for (auto* v = verdict.data(); (v = static_cast<std::uint8_t*>(std::memchr(v, kUndecided, verdict_end - v)));
                 ++v) {
                const std::size_t i = v - verdict.data();
                // Finiteness is tested on undecided samples alone, so a NaN or infinity is found
                // only if the kernel leaves it undecided; with fewer than three inputs this line
                // is not reached.
                if (!std::isfinite(x[i])) verdicts.non_finite = true;
                *v = rejected_undecided(x[i], mean[i], second_moment[i], n, sigma_low, sigma_high) ? kRejected : kKept;
            }
            std::uint64_t kept = 0;
            if (!fold_kept(kernels, x, verdict.data(), length, accepted_count.data() + first, output.data() + first,
                           kept)) {
                overflowed = true;
                return;
            }
            verdicts.accepted = kept;
            verdicts.rejected = length - kept;
            chunks[chunk] = verdicts;
        }
    });
    if (overflowed) return std::unexpected(StackError::calibration("too many calibration frames"));
    SampleVerdicts total;
    for (const SampleVerdicts& chunk : chunks) {
        total.accepted = saturating_add(total.accepted, chunk.accepted);
        total.rejected = saturating_add(total.rejected, chunk.rejected);
        total.non_finite = total.non_finite || chunk.non_finite;
    }
    return total;
}

// Must run after the last input, because only then does a zero count mean that nothing was
// accepted. Those positions still hold the initial 0 and would otherwise appear as black samples.
// Returns how many were replaced, counted per buffer element.
template <class Count>
std::uint64_t fill_fallback_samples(std::span<float> output, std::span<const Count> accepted_count,
                                    std::span<const float> mean) {
    const auto filled = platform::parallel_map<std::uint64_t>(chunk_count(output.size()), 1, [&](std::size_t chunk) {
        std::uint64_t count = 0;
        const std::size_t end = std::min(output.size(), (chunk + 1) * kChunk);
        for (std::size_t j = chunk * kChunk; j < end; ++j) {
            if (accepted_count[j] != 0) continue;
            output[j] = mean[j];
            ++count;
        }
        return count;
    });
    std::uint64_t total = 0;
    for (std::uint64_t count : filled) total += count;
    return total;
}

}  // namespace

// To be called once for each input. `output` and `accepted_count` carry the state from call to
// call and must start at zero, while `inputs` is the total behind the moments, not the position of
// the current one.
std::expected<SampleVerdicts, StackError> leave_one_out_step(std::span<const float> samples,
                                                             const RunningMoments& moments, std::span<float> output,
                                                             std::span<std::uint32_t> accepted_count,
                                                             std::uint64_t inputs, float sigma_low, float sigma_high) {
    return judge_and_fold(samples, moments, output, accepted_count, inputs, sigma_low, sigma_high);
}

// The same step with 16-bit counts, for runs whose length keeps every count below 65535.
std::expected<SampleVerdicts, StackError> leave_one_out_step(std::span<const float> samples,
                                                             const RunningMoments& moments, std::span<float> output,
                                                             std::span<std::uint16_t> accepted_count,
                                                             std::uint64_t inputs, float sigma_low, float sigma_high) {
    return judge_and_fold(samples, moments, output, accepted_count, inputs, sigma_low, sigma_high);
}

namespace {

// The second pass with counts of type Count.
template <class Count>
std::expected<LeaveOneOutIntegration, StackError> integrate_with_counts(std::span<const std::filesystem::path> accepted,
                                                                        const MasterPassContext& context,
                                                                        const RunningMoments& moments) {
    const std::size_t samples = moments.mean.size();
    LeaveOneOutIntegration result;
    // Output and counts both start at zero because each fold builds on the previous one.
    result.output = base::filled_buffer(samples, 0.0f);
    std::vector<Count> accepted_count(samples, 0);
    result.input_statistics.reserve(accepted.size());
    MasterPassContext judging = context;
    // From three inputs on, the step itself reports non-finite samples through its verdicts. With
    // fewer, all samples are kept unexamined, so the pass must not rely on that.
    judging.non_finite_found_by_use = accepted.size() >= 3;
    VANTU_TRY(run_master_pass(
        accepted, judging, MasterStage::LeaveOneOut,
        [&](std::size_t i, PreparedMasterInput& input) -> std::expected<void, StackError> {
            const SampleVerdicts verdicts = VANTU_TRY(
                leave_one_out_step(input.image.samples(), moments, result.output, std::span(accepted_count),
                                   accepted.size(), context.request.sigma_low, context.request.sigma_high));
            // By now the bad sample may already have been folded in; returning the error discards
            // the whole result with it.
            if (verdicts.non_finite) return std::unexpected(non_finite_refusal(accepted[i]));
            result.accepted_samples = saturating_add(result.accepted_samples, verdicts.accepted);
            result.rejected_samples = saturating_add(result.rejected_samples, verdicts.rejected);
            result.input_statistics.push_back({verdicts.accepted, verdicts.rejected, 0});
            return {};
        }));
    result.fallback_pixels =
        fill_fallback_samples(std::span(result.output), std::span<const Count>(accepted_count), std::span(moments.mean));
    return result;
}

}  // namespace

std::expected<LeaveOneOutIntegration, StackError> integrate_leave_one_out(
    std::span<const std::filesystem::path> accepted, const MasterPassContext& context, const RunningMoments& moments) {
    // Half the count memory to stream on every input when no count can reach 16 bits' limit.
    if (accepted.size() < 0xffff) return integrate_with_counts<std::uint16_t>(accepted, context, moments);
    // A count can reach the number of inputs at most, so 65534 inputs still fit the 16-bit path,
    // and 65535 or more come here.
    return integrate_with_counts<std::uint32_t>(accepted, context, moments);
}

}  // namespace vantu::stacking
