#include "stacking/masters/leave_one_out_integration.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/saturating_cast.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

using base::saturating_add;

constexpr std::size_t kChunk = 16384;
constexpr double kRelativeFloor = 8.0 / 8388608.0;  // 8 single-precision units: 2^-23 * 8
constexpr double kSpreadFloor = 2.220446049250313e-16;  // 2^-52
constexpr double kClearMoment = 1e-20;                   // spreads well above the floor
constexpr double kClearMargin = 1e-9;

std::size_t chunk_count(std::size_t samples) { return (samples + kChunk - 1) / kChunk; }

bool rejected_exactly(double d, double others_mean, double others_moment, double inputs, double sigma_low,
                      double sigma_high) {
    const double spread = std::sqrt((others_moment > 0 ? others_moment : 0.0) / (inputs - 2));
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

OthersStatistics others_statistics(double x, double mean, double second_moment, double inputs) {
    const double others_mean = (mean * inputs - x) / (inputs - 1);
    const double d = x - others_mean;
    return {others_mean, d, second_moment - (x - mean) * d};
}

enum Verdict : std::uint8_t { kKept = 0, kRejected = 1, kUndecided = 2 };

// Most values lie clearly inside or outside their limit: squared, without the root, with a
// margin far wider than rounding, the answer is the exact test's. Two samples at a time, with
// the same double operations in the same order as others_statistics.
void clear_verdict_pair(__m128d x, __m128d mean, __m128d second_moment, double inputs, double sigma_low,
                        double sigma_high, Verdict* verdict, std::size_t count) {
    const __m128d n = _mm_set1_pd(inputs);
    const __m128d others_mean =
        _mm_div_pd(_mm_sub_pd(_mm_mul_pd(mean, n), x), _mm_set1_pd(inputs - 1));
    const __m128d d = _mm_sub_pd(x, others_mean);
    const __m128d others_moment = _mm_sub_pd(second_moment, _mm_mul_pd(_mm_sub_pd(x, mean), d));
    const __m128d below = _mm_cmplt_pd(d, _mm_setzero_pd());
    const __m128d limit =
        _mm_or_pd(_mm_and_pd(below, _mm_set1_pd(sigma_low)), _mm_andnot_pd(below, _mm_set1_pd(sigma_high)));
    const __m128d deviation = _mm_mul_pd(_mm_mul_pd(d, d), _mm_set1_pd(inputs - 2));
    const __m128d allowance = _mm_mul_pd(_mm_mul_pd(limit, limit), others_moment);
    const __m128d clear = _mm_cmpgt_pd(others_moment, _mm_set1_pd(kClearMoment * (inputs - 2)));
    const int inside =
        _mm_movemask_pd(_mm_and_pd(clear, _mm_cmplt_pd(deviation, _mm_mul_pd(allowance, _mm_set1_pd(1 - kClearMargin)))));
    const int outside =
        _mm_movemask_pd(_mm_and_pd(clear, _mm_cmpgt_pd(deviation, _mm_mul_pd(allowance, _mm_set1_pd(1 + kClearMargin)))));
    for (std::size_t lane = 0; lane < count; ++lane) {
        const bool in = (inside >> lane) & 1, out = (outside >> lane) & 1;
        verdict[lane] = out ? kRejected : in ? kKept : kUndecided;
    }
}

__m128d widened_pair(const float* values) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))));
}

void clear_verdicts(const float* x, const float* mean, const float* second_moment, std::size_t length, double inputs,
                    double sigma_low, double sigma_high, Verdict* verdict) {
    std::size_t j = 0;
    for (; j + 2 <= length; j += 2)
        clear_verdict_pair(widened_pair(x + j), widened_pair(mean + j), widened_pair(second_moment + j), inputs,
                           sigma_low, sigma_high, verdict + j, 2);
    if (j < length)
        clear_verdict_pair(_mm_set_sd(x[j]), _mm_set_sd(mean[j]), _mm_set_sd(second_moment[j]), inputs, sigma_low,
                           sigma_high, verdict + j, 1);
}

// Four samples folded into the running output mean where their verdict is kKept (0) and left
// where it is kRejected (1); a dropped lane's quotient is computed and thrown away. Adds the
// kept lanes to `kept` and marks in `full` a kept lane whose count would overflow.
void fold_four(const float* x, const Verdict* verdict, std::uint32_t* accepted_count, float* output, __m128i& kept,
               __m128i& full) {
    std::int32_t four_verdicts;
    std::memcpy(&four_verdicts, verdict, sizeof four_verdicts);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four_verdicts), zero), zero);
    const __m128i keep = _mm_cmpeq_epi32(lanes, zero);
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accepted_count));
    full = _mm_or_si128(full, _mm_and_si128(keep, _mm_cmpeq_epi32(before, _mm_set1_epi32(-1))));
    const __m128i count = _mm_sub_epi32(before, keep);
    // Unsigned to float with one rounding: both halves convert exactly, the sum rounds once.
    const __m128 count_value =
        _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(count, 16)), _mm_set1_ps(65536.0f)),
                   _mm_cvtepi32_ps(_mm_and_si128(count, _mm_set1_epi32(0xffff))));
    const __m128 value = _mm_loadu_ps(x), mean = _mm_loadu_ps(output);
    const __m128 folded = _mm_add_ps(_mm_div_ps(_mm_sub_ps(value, mean), count_value), mean);
    const __m128 keep_mask = _mm_castsi128_ps(keep);
    _mm_storeu_ps(output, _mm_or_ps(_mm_and_ps(keep_mask, folded), _mm_andnot_ps(keep_mask, mean)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(accepted_count), count);
    kept = _mm_sub_epi32(kept, keep);
}

// Folds the kept samples into the running output mean; none when a count would overflow.
std::optional<std::uint64_t> fold_kept_samples(const float* x, const Verdict* verdict, std::size_t length,
                                               std::uint32_t* accepted_count, float* output) {
    __m128i kept = _mm_setzero_si128(), full = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) fold_four(x + i, verdict + i, accepted_count + i, output + i, kept, full);
    if (i < length) {
        const std::size_t rest = length - i;
        float tail_x[4] = {}, tail_output[4] = {};
        Verdict tail_verdict[4] = {kRejected, kRejected, kRejected, kRejected};
        std::uint32_t tail_count[4] = {};
        std::copy_n(x + i, rest, tail_x);
        std::copy_n(verdict + i, rest, tail_verdict);
        std::copy_n(accepted_count + i, rest, tail_count);
        std::copy_n(output + i, rest, tail_output);
        fold_four(tail_x, tail_verdict, tail_count, tail_output, kept, full);
        std::copy_n(tail_count, rest, accepted_count + i);
        std::copy_n(tail_output, rest, output + i);
    }
    if (_mm_movemask_epi8(full) != 0) return std::nullopt;
    std::uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), kept);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// Near the limit or the spread floor the test is taken exactly.
bool rejected_undecided(double x, double mean, double second_moment, double inputs, double sigma_low,
                        double sigma_high) {
    const auto [others_mean, d, others_moment] = others_statistics(x, mean, second_moment, inputs);
    return rejected_exactly(d, others_mean, others_moment, inputs, sigma_low, sigma_high);
}

}  // namespace

void accumulate_running_moments(RunningMoments& moments, std::span<const float> samples, float n) {
    platform::parallel_for(samples.size(), kChunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            const float x = samples[j];
            const float d = x - moments.mean[j];
            moments.mean[j] = d / n + moments.mean[j];
            moments.second_moment[j] = (x - moments.mean[j]) * d + moments.second_moment[j];
        }
    });
}

std::expected<void, StackError> rebuild_running_moments(std::span<const std::filesystem::path> kept,
                                                        const MasterPassContext& context, RunningMoments& moments) {
    std::fill(moments.mean.begin(), moments.mean.end(), 0.0f);
    std::fill(moments.second_moment.begin(), moments.second_moment.end(), 0.0f);
    return run_master_pass(kept, context, MasterStage::Reaccumulating,
                           [&](std::size_t i, PreparedMasterInput& input) -> std::expected<void, StackError> {
                               accumulate_running_moments(moments, input.image.samples(), static_cast<float>(i + 1));
                               return {};
                           });
}

std::expected<SampleVerdicts, StackError> leave_one_out_step(std::span<const float> samples,
                                                             const RunningMoments& moments, std::span<float> output,
                                                             std::span<std::uint32_t> accepted_count,
                                                             std::uint64_t inputs, float sigma_low, float sigma_high) {
    const double n = static_cast<double>(inputs);
    std::vector<SampleVerdicts> chunks(chunk_count(samples.size()));
    std::atomic<bool> overflowed = false;
    platform::parallel_for(chunks.size(), 1, [&](std::size_t first_chunk, std::size_t end_chunk) {
        for (std::size_t chunk = first_chunk; chunk < end_chunk && !overflowed.load(std::memory_order_relaxed); ++chunk) {
            SampleVerdicts verdicts;
            const std::size_t first = chunk * kChunk;
            const std::size_t length = std::min(samples.size(), first + kChunk) - first;
            const float* x = samples.data() + first;
            const float* mean = moments.mean.data() + first;
            const float* second_moment = moments.second_moment.data() + first;
            std::array<Verdict, kChunk> verdict;
            if (inputs >= 3)
                clear_verdicts(x, mean, second_moment, length, n, sigma_low, sigma_high, verdict.data());
            else
                std::fill_n(verdict.begin(), length, kKept);
            for (std::size_t i = 0; i < length; ++i)
                if (verdict[i] == kUndecided)
                    verdict[i] = rejected_undecided(x[i], mean[i], second_moment[i], n, sigma_low, sigma_high)
                                     ? kRejected
                                     : kKept;
            const std::optional<std::uint64_t> kept =
                fold_kept_samples(x, verdict.data(), length, accepted_count.data() + first, output.data() + first);
            if (!kept) {
                overflowed = true;
                return;
            }
            verdicts.accepted = *kept;
            verdicts.rejected = length - *kept;
            chunks[chunk] = verdicts;
        }
    });
    if (overflowed) return std::unexpected(StackError::calibration("too many calibration frames"));
    SampleVerdicts total;
    for (const SampleVerdicts& chunk : chunks) {
        total.accepted = saturating_add(total.accepted, chunk.accepted);
        total.rejected = saturating_add(total.rejected, chunk.rejected);
    }
    return total;
}

std::uint64_t fill_fallback_samples(std::span<float> output, std::span<const std::uint32_t> accepted_count,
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

std::expected<LeaveOneOutIntegration, StackError> integrate_leave_one_out(
    std::span<const std::filesystem::path> accepted, const MasterPassContext& context, const RunningMoments& moments) {
    const std::size_t samples = moments.mean.size();
    LeaveOneOutIntegration result;
    result.output.assign(samples, 0.0f);
    std::vector<std::uint32_t> accepted_count(samples, 0);
    result.input_statistics.reserve(accepted.size());
    VANTU_TRY(run_master_pass(
        accepted, context, MasterStage::LeaveOneOut,
        [&](std::size_t, PreparedMasterInput& input) -> std::expected<void, StackError> {
            const SampleVerdicts verdicts =
                VANTU_TRY(leave_one_out_step(input.image.samples(), moments, result.output, accepted_count,
                                             accepted.size(), context.request.sigma_low, context.request.sigma_high));
            result.accepted_samples = saturating_add(result.accepted_samples, verdicts.accepted);
            result.rejected_samples = saturating_add(result.rejected_samples, verdicts.rejected);
            result.input_statistics.push_back({verdicts.accepted, verdicts.rejected, 0});
            return {};
        }));
    result.fallback_pixels = fill_fallback_samples(result.output, accepted_count, moments.mean);
    return result;
}

}  // namespace vantu::stacking
