/*
 * Averages flats sample by sample with outlier rejection, reading them from scratch storage tile
 * by tile. Each tile is loaded with one parallel read per input, then cut into runs, and each run
 * into tasks that write separate pieces of the output. A task sorts whole columns at once when
 * there is no star mask and its values are in range, and otherwise goes sample by sample; both
 * ways end in judge_flat_sample, so the verdicts follow one rule. Task figures are merged by the
 * calling thread after each run, and the coverage demanded by a mask is checked only at the end.
 */
#include "stacking/masters/flat_integration.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/threads/thread_pool.hpp"
#include "stacking/masters/column_sort.hpp"

namespace vantu::stacking {
namespace {

// A run is the stretch between two cancel checks; a full one holds 65536 / 1024 = 64 tasks.
constexpr std::size_t kRunSamples = 65536;
constexpr std::size_t kTaskSamples = 1024;
// Two values within this limit differ by at most twice it, and the sum of two such deviations,
// four times it, is still a finite float. So medians and deviations need no scaling up to here.
constexpr float kLargeScale = 8.5070587e37f;  // the float just below 2^126
// Eight steps of 2^-23, the float spacing at 1, or about 9.5e-7.
constexpr double kRelativeFloor = 8.0 / 8388608.0;

StackError size_exceeded() {
    return StackError::calibration("flat master scratch dimensions exceed the supported size");
}

// The middle of m sorted values from the two at ranks (m - 1) / 2 and m / 2: the one, or the
// mean of the two.
float middle_value(float lower, float upper, std::size_t m) { return m % 2 == 1 ? lower : (lower + upper) * 0.5f; }

// Needs at least one value, in ascending order. Four values use ranks 1 and 2; five use rank 2
// twice.
float sorted_median(std::span<const float> sorted) {
    const std::size_t m = sorted.size();
    return middle_value(sorted[(m - 1) / 2], sorted[m / 2], m);
}

// The median of |v - median| over sorted values, merging the deviations of the two sides
// outward from the median, smaller first.
float sorted_mad(std::span<const float> sorted, float median) {
    // For 1, 2, 4, 9 with median 3, left starts at the 2 and right at the 4. The merge yields gaps
    // 1, 1, 2; ranks 1 and 2 give 1 and 2, so the result is 1.5.
    const std::size_t m = sorted.size();
    const std::size_t lower_rank = (m - 1) / 2, upper_rank = m / 2;
    std::ptrdiff_t left = static_cast<std::ptrdiff_t>((m - 1) / 2);
    std::size_t right = (m - 1) / 2 + 1;
    float lower = 0, upper = 0;
    for (std::size_t rank = 0; rank <= upper_rank; ++rank) {
        // A side that has run out offers infinity and so loses to the other side. Both cannot run
        // out, because upper_rank is below m.
        const float left_gap = left >= 0 ? median - sorted[static_cast<std::size_t>(left)]
                                         : std::numeric_limits<float>::infinity();
        const float right_gap = right < m ? sorted[right] - median : std::numeric_limits<float>::infinity();
        float gap;
        if (left_gap <= right_gap) {
            gap = std::abs(left_gap);
            --left;
        } else {
            gap = std::abs(right_gap);
            ++right;
        }
        if (rank == lower_rank) lower = gap;
        if (rank == upper_rank) upper = gap;
    }
    return middle_value(lower, upper, m);
}

// Both sides must have the same number of inputs. Counts add up while the coverage bounds take the
// minimum and maximum, so the order of merging does not matter.
void combine(FlatTaskFigures& total, const FlatTaskFigures& task) {
    for (std::size_t k = 0; k < total.inputs.size(); ++k) {
        total.inputs[k].accepted += task.inputs[k].accepted;
        total.inputs[k].rejected += task.inputs[k].rejected;
        total.inputs[k].masked += task.inputs[k].masked;
    }
    total.accepted += task.accepted;
    total.rejected += task.rejected;
    total.masked += task.masked;
    total.masked_outputs += task.masked_outputs;
    total.minimum_coverage = std::min(total.minimum_coverage, task.minimum_coverage);
    total.maximum_coverage = std::max(total.maximum_coverage, task.maximum_coverage);
    total.low_coverage += task.low_coverage;
    total.shortfall += task.shortfall;
    total.fallback += task.fallback;
}

// Gives judge_flat_sample one zeroed entry per input to index. The minimum coverage keeps its huge
// starting value until the first sample lowers it.
FlatTaskFigures empty_figures(std::size_t inputs) {
    FlatTaskFigures figures;
    figures.inputs.assign(inputs, MasterInputStatistics{});
    return figures;
}

// The verdicts on one output sample's values `v`, in input order, against the median and
// sigma of its `k` values that are not NaN (divided by `scale`).
void judge_flat_sample(std::span<const float> v, float median, float sigma, float scale, std::size_t k,
                       const MasterBuildRequest& request, float& output, FlatTaskFigures& figures) {
    const std::size_t inputs = v.size();
    const bool masking = request.star_mask.has_value();
    // Median and sigma return to the units of `v` in double, where multiplying by a large scale
    // cannot overflow.
    const double centre = static_cast<double>(median) * scale;
    // Keeps the limits above rounding size when the spread is 0, as when most values are equal.
    // Around a centre of 1000 the floor is about 0.00095; centres smaller than 1 in size use the
    // floor for 1.
    const double floor = std::max(std::abs(centre), 1.0) * kRelativeFloor;
    const double spread = static_cast<double>(sigma) * scale;
    // For 10, 11, 12, 50 the median is 11.5, the MAD 1 and sigma 1.4826. With both factors at 3
    // the limits are about 4.45, so 50 is rejected and the mean of the rest is 11.
    const double low = std::max(spread * request.sigma_low, floor);
    const double high = std::max(spread * request.sigma_high, floor);

    double sum = 0;
    std::uint64_t kept = 0;
    for (std::size_t input = 0; input < inputs; ++input) {
        const double value = v[input];
        // NaN marks a masked value. It is tested first because comparisons with NaN are false and
        // would let it into the sum. Rejection then needs more than two unmasked values; with two
        // or fewer, all of them are kept.
        if (std::isnan(value)) {
            ++figures.inputs[input].masked;
            ++figures.masked;
        } else if (k > 2 && (value - centre < -low || value - centre > high)) {
            ++figures.inputs[input].rejected;
            ++figures.rejected;
        } else {
            ++figures.inputs[input].accepted;
            sum += value;
            ++kept;
        }
    }
    if (k < inputs) ++figures.masked_outputs;
    figures.minimum_coverage = std::min(figures.minimum_coverage, kept);
    figures.maximum_coverage = std::max(figures.maximum_coverage, kept);
    if (kept < 3) ++figures.low_coverage;
    if (masking) {
        // Only counted here: integrate_flat_scratch turns a shortfall anywhere into an error once
        // all tiles are done, so that the error can carry totals for the whole image.
        if (kept < request.star_mask->required_coverage) ++figures.shortfall;
        output = kept > 0 ? static_cast<float>(sum / static_cast<double>(kept)) : std::numeric_limits<float>::quiet_NaN();
    } else if (kept > 0) {
        output = static_cast<float>(sum / static_cast<double>(kept));
    } else {
        // Every value was rejected, so the median stands in and the sample is counted as a
        // fallback.
        output = static_cast<float>(centre);
        ++figures.fallback;
    }
}

}  // namespace

// The general path: it accepts masked values and magnitudes that would overflow float arithmetic.
// On failure, output and figures are left partly filled, and the caller must drop them.
std::expected<void, StackError> reject_flat_samples(std::span<float> values, std::size_t inputs,
                                                    std::span<float> output, const MasterBuildRequest& request,
                                                    FlatTaskFigures& figures) {
    const bool masking = request.star_mask.has_value();
    std::vector<float> finite;
    finite.reserve(inputs);
    for (std::size_t sample = 0; sample < output.size(); ++sample) {
        const std::span<const float> v = values.subspan(sample * inputs, inputs);
        float largest = 1.0f;
        for (float value : v) {
            if (std::isinf(value) || (std::isnan(value) && !masking))
                return std::unexpected(StackError::calibration("unexpected non-finite sample in flat scratch storage"));
            if (!std::isnan(value)) largest = std::max(largest, std::abs(value));
        }
        // Beyond the limit all values are divided by the largest magnitude, which brings them into
        // -1 to 1 for the median and MAD. The judge still receives the unscaled values along with
        // the scale.
        const float scale = largest > kLargeScale ? largest : 1.0f;
        finite.clear();
        for (float value : v)
            if (!std::isnan(value)) finite.push_back(value / scale);
        std::sort(finite.begin(), finite.end());
        float median = 0, sigma = 0;
        // With every value masked, median and sigma stay 0 and are not used for any verdict, since
        // the judge meets only NaN.
        if (!finite.empty()) {
            median = sorted_median(finite);
            sigma = sorted_mad(finite, median) * 1.4826f;
        }
        judge_flat_sample(v, median, sigma, scale, finite.size(), request, output[sample], figures);
    }
    return {};
}

bool columns_sortable(std::span<const float> columns) {
    constexpr auto limit = std::bit_cast<std::int32_t>(kLargeScale);
    std::int32_t beyond = 0;  // no early exit, so the scan vectorises
    // With the sign bit cleared, float bit patterns order as integers just as magnitudes do.
    // Infinities and NaN have larger patterns than any finite value, so one comparison catches
    // them too.
    for (float value : columns) beyond |= (std::bit_cast<std::int32_t>(value) & 0x7fffffff) > limit;
    return beyond == 0;
}

// Judging needs the values in input order for the per-input counts, and sorting destroys that
// order, hence the second copy in `values`.
void reject_flat_columns(std::span<float> columns, std::span<const float> values, std::size_t inputs,
                         std::span<float> output, const MasterBuildRequest& request, FlatTaskFigures& figures) {
    const std::size_t count = output.size();
    const auto at = [&](std::size_t input, std::size_t sample) -> float& { return columns[input * count + sample]; };
    sort_columns(columns, inputs, count);
    std::vector<float> medians(count);
    // After the sort, row k holds the k-th smallest value of every sample, so the median of each
    // column comes from the same one or two rows.
    for (std::size_t s = 0; s < count; ++s) medians[s] = middle_value(at((inputs - 1) / 2, s), at(inputs / 2, s), inputs);
    // Each sorted value's distance from its median, sorted again: the deviations' middle is the MAD.
    for (std::size_t k = 0; k < inputs; ++k)
        for (std::size_t s = 0; s < count; ++s) at(k, s) = std::abs(at(k, s) - medians[s]);
    sort_columns(columns, inputs, count);
    for (std::size_t s = 0; s < count; ++s) {
        // The rows now hold sorted deviations. A scale of 1 matches reject_flat_samples, which
        // divides only when a value exceeds kLargeScale.
        const float sigma = middle_value(at((inputs - 1) / 2, s), at(inputs / 2, s), inputs) * 1.4826f;
        judge_flat_sample(values.subspan(s * inputs, inputs), medians[s], sigma, 1.0f, inputs, request, output[s],
                          figures);
    }
}

std::expected<std::uint64_t, StackError> flat_tile_length(std::uint64_t samples, std::uint64_t inputs) {
    if (samples == 0 || inputs < 2)
        return std::unexpected(StackError::calibration("flat integration requires at least two nonempty frames"));
    // The first test keeps 4 * inputs from wrapping before the second one uses it.
    if (inputs >= (std::uint64_t{1} << 62) - 1 || 4 * inputs > kFlatTileBudgetBytes) return std::unexpected(size_exceeded());
    if (4 * inputs + 4 > kFlatTileBudgetBytes - 4 * inputs)
        return std::unexpected(
            StackError::calibration("flat integration tile budget cannot hold one pixel across all inputs"));
    std::uint64_t total;
    // The product itself is not used; the check ensures that samples * inputs, needed later for
    // the accepted count, fits in 64 bits.
    if (__builtin_mul_overflow(samples, inputs, &total)) return std::unexpected(size_exceeded());
    // Each sample costs 4 bytes per input plus 4, after 4 bytes per input are set aside. With 20
    // inputs that is (67108864 - 80) / 84 = 798914 samples, or the whole image if it is smaller.
    return std::min((kFlatTileBudgetBytes - 4 * inputs) / (4 * inputs + 4), samples);
}

std::expected<FlatIntegration, StackError> integrate_flat_scratch(FlatScratch scratch,
                                                                  const MasterBuildRequest& request) {
    const std::uint64_t samples = scratch.samples_per_input(), inputs = scratch.inputs();
    const std::uint64_t tile_length = VANTU_TRY(flat_tile_length(samples, inputs));
    FlatIntegration result;
    result.output = base::filled_buffer(samples, 0.0f);
    // Input k starts at k * tile_length. That stride also holds for a shorter last tile, which
    // leaves the end of each input's stretch unused.
    std::vector<float> tile(tile_length * inputs, 0.0f);
    const std::uint64_t tiles = (samples + tile_length - 1) / tile_length;
    FlatTaskFigures total = empty_figures(inputs);
    for (std::uint64_t t = 0; t < tiles; ++t) {
        if (cancel_requested(request)) return std::unexpected(StackError::cancelled());
        report_master_progress(request, t, tiles, MasterStage::FlatTiles);
        const std::uint64_t first = t * tile_length, length = std::min(tile_length, samples - first);
        // One slot per input lets the threads record errors without a lock, and the error returned
        // is that of the lowest failing input whichever thread finished first.
        std::vector<std::optional<StackError>> read_failures(inputs);
        platform::parallel_for(inputs, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                auto read = scratch.read(k, first, std::span<float>(tile).subspan(k * tile_length, length));
                if (!read) read_failures[k] = std::move(read).error();
            }
        });
        for (std::optional<StackError>& failure : read_failures)
            if (failure) return std::unexpected(std::move(*failure));
        for (std::uint64_t run = 0; run < length; run += kRunSamples) {
            if (cancel_requested(request)) return std::unexpected(StackError::cancelled());
            const std::size_t run_length = std::min<std::uint64_t>(kRunSamples, length - run);
            const std::size_t tasks = (run_length + kTaskSamples - 1) / kTaskSamples;
            std::vector<FlatTaskFigures> figures(tasks);
            std::vector<std::optional<StackError>> failures(tasks);
            // Only a hint to skip tasks not yet started; the errors are read from their slots
            // after parallel_for returns, so relaxed order is enough.
            std::atomic<bool> failed = false;
            platform::parallel_for(tasks, 1, [&](std::size_t begin, std::size_t end) {
                std::vector<float> gathered, columns;
                for (std::size_t task = begin; task < end && !failed.load(std::memory_order_relaxed); ++task) {
                    const std::size_t start = run + task * kTaskSamples;
                    const std::size_t count = std::min(kTaskSamples, run_length - task * kTaskSamples);
                    // Turns the tile's input-major layout into sample-major, so that the values of
                    // one sample lie side by side.
                    gathered.resize(count * inputs);
                    for (std::size_t s = 0; s < count; ++s)
                        for (std::size_t k = 0; k < inputs; ++k) gathered[s * inputs + k] = tile[k * tile_length + start + s];
                    figures[task] = empty_figures(inputs);
                    const std::span<float> task_output = std::span<float>(result.output).subspan(first + start, count);
                    if (!request.star_mask) {
                        columns.resize(count * inputs);
                        for (std::size_t k = 0; k < inputs; ++k)
                            std::copy_n(tile.data() + k * tile_length + start, count, columns.data() + k * count);
                        // Values out of range fall through to reject_flat_samples, which scales
                        // them or reports a non-finite one.
                        if (columns_sortable(columns)) {
                            reject_flat_columns(columns, gathered, inputs, task_output, request, figures[task]);
                            continue;
                        }
                    }
                    auto done = reject_flat_samples(gathered, inputs, task_output, request, figures[task]);
                    if (!done) {
                        failures[task] = std::move(done).error();
                        failed = true;
                    }
                }
            });
            // Must come before the merge: tasks skipped after a failure have figures without
            // inputs, which combine would index out of bounds.
            for (std::optional<StackError>& failure : failures)
                if (failure) return std::unexpected(std::move(*failure));
            for (const FlatTaskFigures& task : figures) combine(total, task);
        }
    }
    report_master_progress(request, tiles, tiles, MasterStage::FlatTiles);

    result.input_statistics = std::move(total.inputs);
    result.rejected_samples = total.rejected;
    result.masked_samples = total.masked;
    // Each value is accepted, rejected or masked, so the remainder is the accepted count.
    result.accepted_samples = samples * inputs - total.rejected - total.masked;
    result.masked_output_samples = total.masked_outputs;
    result.minimum_coverage = total.minimum_coverage;
    result.maximum_coverage = total.maximum_coverage;
    result.low_coverage_samples = total.low_coverage;
    result.fallback_pixels = total.fallback;
    if (total.shortfall != 0)
        return std::unexpected(StackError::flat_coverage({total.shortfall, request.star_mask->required_coverage,
                                                          total.minimum_coverage, total.maximum_coverage,
                                                          total.masked}));
    return result;
}

}  // namespace vantu::stacking
