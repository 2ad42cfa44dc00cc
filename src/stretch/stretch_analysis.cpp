/*
 * Reduces image samples to order statistics and derives tone curves from them.
 * analyse_stretch_samples gathers pooled, per-channel and luminance lists from a strided subset of
 * pixels, and summarize_samples sorts each list on the pool; curve_from_summary then reads a
 * curve's limits off one such summary. The auto_mtf_curve functions avoid the full sort by
 * selecting the middle sample and then the middle deviation from it. Both routes end in
 * automatic_mtf_curve, and both need non-finite samples gone before anything is ranked.
 */
#include "stretch/stretch_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/key_radix_sort.hpp"
#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stretch/bt709_luminance.hpp"
#include "stretch/sample_ranks.hpp"

namespace vantu::stretch {
namespace {

// Used both as the first gap tried between black and white and as the spread at or below which
// samples count as flat.
constexpr float epsilon_f32 = 1.1920928955078125e-07f;  // 2^-23

std::unexpected<StretchError> failure(std::string_view message) { return std::unexpected(stretch_error(message)); }

// Pixel 0, stride, 2 * stride, ...: at most max(max_samples / channels, 1) pixels.
std::size_t analysis_stride(std::size_t pixels, std::size_t per_channel_limit) {
    // Rounds up without forming pixels + limit - 1, which could wrap for a huge limit. 10 pixels
    // with a limit of 4 give 2 + 1 = 3, so pixels 0, 3, 6 and 9 are read; a stride of 2 would read
    // five.
    return pixels / per_channel_limit + (pixels % per_channel_limit != 0 ? 1 : 0);
}

// count must not be zero, or count - 1 wraps. With 10 samples, 0.25 gives floor(2.5) = 2, while
// 1.0 gives 10 and is cut back to 9, the last sample.
std::size_t percentile_index(double percentile, std::size_t count) {
    const double position = std::floor(percentile * static_cast<double>(count));
    const auto index = position > 0.0 ? static_cast<std::size_t>(position) : std::size_t{0};
    return std::min(index, count - 1);
}

std::expected<StretchCurve, StretchError> percentile_asinh_curve(const PercentileAsinhModel& model,
                                                                 const SampleSummary& summary) {
    const double low = model.black_percentile, high = model.white_percentile;
    // Percentiles are fractions of 1 and must differ, yet they can still land on one sample: 0.01
    // and 0.05 of 10 samples both give index 0. The lower bound on white below covers that case.
    const bool valid = std::isfinite(low) && std::isfinite(high) && low >= 0.0 && low <= 1.0 && high >= 0.0 &&
                       high <= 1.0 && low < high;
    if (!valid) return failure(messages::percentiles);
    auto strength = checked_asinh_strength(model.strength);
    if (!strength) return std::unexpected(std::move(strength).error());
    const std::vector<float>& sorted = summary.sorted_samples;
    const float black = sorted[percentile_index(low, summary.count)];
    // Far from zero black + 2^-23 rounds back to black; the next float up keeps black < white.
    float lowest_white = black + epsilon_f32;
    if (lowest_white == black) lowest_white = std::nextafter(black, std::numeric_limits<float>::infinity());
    const float white = std::max(sorted[percentile_index(high, summary.count)], lowest_white);
    return AsinhCurve{black, white, *strength};
}

// From the samples' upper-middle median and unscaled MAD.
std::expected<StretchCurve, StretchError> automatic_mtf_curve(const AutoMtfModel& model, float median, float mad) {
    const double target = model.target_median;
    if (!std::isfinite(target) || !(target >= 0.0) || !(target < 1.0)) return failure(messages::target_median);
    // A finite double can overflow to infinity as a float, so the clip is checked in both widths.
    // It must not be positive, or the shadows would move above the median.
    const auto clip = static_cast<float>(model.shadows_clip);
    if (!std::isfinite(model.shadows_clip) || !std::isfinite(clip) || !(model.shadows_clip <= 0.0))
        return failure(messages::shadows_clip);
    const float sigma = mad * base::mad_to_sigma;
    // With a sigma of 0 the shadows or highlights would sit on the median itself and the midtone
    // would collapse to 0 or 1, so flat samples get the identity.
    if (sigma <= epsilon_f32) return IdentityCurve{};
    float shadows, highlights, shifted_median;
    if (median > 0.5f) {
        // The bright case mirrors the dark one: highlights lie |clip| sigmas above the median.
        // Median 0.75, sigma 0.125 and clip -2 give highlights 1.0 and a shifted median of 0.75.
        shadows = 0.0f;
        highlights = median - sigma * clip;
        shifted_median = (median - highlights) + 1.0f;
    } else {
        // Median 0.25, sigma 0.0625 and clip -2 give shadows 0.125 and a shifted median of 0.125.
        // A negative median leaves shadows at 0 and a negative shifted median, handled below.
        shadows = std::max(median + sigma * clip, 0.0f);
        highlights = 1.0f;
        shifted_median = median - shadows;
    }
    // The midtone for which the transfer function maps the shifted median onto the target.
    double midtone;
    if (shifted_median <= 0.0f) {
        midtone = 0.0;
    } else if (shifted_median >= 1.0f) {
        midtone = 1.0;
    } else {
        const double f = shifted_median;
        // For f inside (0, 1) the denominator equals -(f * (1 - target) + target * (1 - f)), which
        // is below zero, so the division is defined and the midtone is at most 1. f = 0.125 and
        // target = 0.25 give -0.09375 / -0.3125 = 0.3.
        midtone = f * (target - 1.0) / (f * (2.0 * target - 1.0) - target);
    }
    return MtfCurve{shadows, highlights, midtone};
}

// Element k of the ascending |sample - median| over finite samples sorted ascending, with
// median = sorted[middle]. Rounding keeps the deviations monotone: they rise from `middle` up
// and rise from middle - 1 down, so element k is read off the merge of those two ascending runs,
// by a binary search on how many of the first k + 1 come from the upper run.
float deviation_of_rank(const std::vector<float>& sorted, std::size_t middle, std::size_t k) {
    const float median = sorted[middle];
    const std::size_t upper_count = sorted.size() - middle, lower_count = middle;
    const auto upper = [&](std::size_t i) { return std::fabs(sorted[middle + i] - median); };
    const auto lower = [&](std::size_t i) { return std::fabs(sorted[middle - 1 - i] - median); };
    const std::size_t taken = k + 1;
    // The upper run must supply whatever the lower run is too short for, and can supply no more
    // than it has. For sorted {1, 2, 4, 7, 11}, middle 2 and k 2, the runs are 0, 3, 7 and 2, 3;
    // taken is 3, so the search spans 1 to 3.
    std::size_t low = taken > lower_count ? taken - lower_count : 0, high = std::min(taken, upper_count);
    while (low < high) {
        const std::size_t from_upper = low + (high - low) / 2, from_lower = taken - from_upper;
        // If the last lower element taken exceeds the next upper one, that upper one belongs among
        // the first k + 1. In the example 2 > 7 and 3 > 3 both fail, so high falls to 2, then 1,
        // and the answer is max(0, 3) = 3.
        if (from_lower > 0 && lower(from_lower - 1) > upper(from_upper))
            low = from_upper + 1;
        else
            high = from_upper;
    }
    const std::size_t from_lower = taken - low;
    // A run that supplies nothing has no last element, and asking for one would wrap its index.
    if (low == 0) return lower(from_lower - 1);
    if (from_lower == 0) return upper(low - 1);
    return std::max(upper(low - 1), lower(from_lower - 1));
}

}  // namespace

std::expected<SampleSummary, StretchError> summarize_samples(std::vector<float> samples, std::string_view label) {
    // NaN and infinities would otherwise take up ranks and shift the median.
    std::erase_if(samples, [](float sample) { return !std::isfinite(sample); });
    if (samples.empty()) return std::unexpected(no_finite_samples(label));
    // Sorted as total-order keys, which compare as plain integers; equal keys are equal bits,
    // so the order is the comparison sort's.
    std::vector<std::uint32_t> keys(samples.size());
    std::transform(samples.begin(), samples.end(), keys.begin(),
                   [](float value) { return base::total_order_key(value); });
    base::radix_sort_keys(keys);
    std::transform(keys.begin(), keys.end(), samples.begin(),
                   [](std::uint32_t key) { return base::from_total_order_key(key); });
    // Read before the samples are moved into the summary, whose initializers run from left to
    // right.
    const std::size_t count = samples.size();
    const float median = samples[count / 2];
    const float mad = deviation_of_rank(samples, count / 2, count / 2);
    return SampleSummary{std::move(samples), median, mad, count};
}

std::expected<StretchAnalysis, StretchError> analyse_stretch_samples(std::span<const float> samples,
                                                                     std::size_t channels,
                                                                     std::uint64_t max_analysis_samples) {
    const std::size_t pixels = samples.size() / channels;
    const auto limit = static_cast<std::size_t>(std::max<std::uint64_t>(max_analysis_samples / channels, 1));
    const std::size_t stride = analysis_stride(pixels, limit);
    const std::size_t pixel_bound = std::min(pixels, limit);
    const bool split_channels = channels > 1, with_luminance = channels == 3;

    std::vector<float> pooled;
    pooled.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), max_analysis_samples)));
    std::vector<std::vector<float>> per_channel(split_channels ? channels : 0);
    for (std::vector<float>& list : per_channel) list.reserve(pixel_bound);
    std::vector<float> luminance;
    if (with_luminance) luminance.reserve(pixel_bound);

    for (std::size_t pixel = 0; pixel < pixels; pixel += stride) {
        const float* values = samples.data() + pixel * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            // A non-finite value drops only itself, so the per-channel lists may differ in length.
            if (!std::isfinite(values[c])) continue;
            pooled.push_back(values[c]);
            if (split_channels) per_channel[c].push_back(values[c]);
        }
        if (with_luminance && std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]))
            luminance.push_back(bt709_luminance(values[0], values[1], values[2]));
    }

    // The lists are summarized side by side; the first failure in this order is reported.
    struct Task {
        std::vector<float>* samples;
        std::string label;
    };
    // The pooled list takes index 0, which frees 0 to mean "no task" below. If channel 1 of three
    // is wholly non-finite, the tasks are image, channel 0 and channel 2, channel_task is {1, 0,
    // 2} and luminance has no task.
    std::vector<Task> tasks{{&pooled, "image"}};
    std::vector<std::size_t> channel_task(per_channel.size(), 0);  // 0: the channel has no samples
    for (std::size_t c = 0; c < per_channel.size(); ++c) {
        if (per_channel[c].empty()) continue;
        channel_task[c] = tasks.size();
        tasks.push_back({&per_channel[c], "channel " + std::to_string(c)});
    }
    const std::size_t luminance_task = luminance.empty() ? 0 : tasks.size();
    if (!luminance.empty()) tasks.push_back({&luminance, "luminance"});
    using Summary = std::optional<std::expected<SampleSummary, StretchError>>;
    std::vector<Summary> summaries = platform::parallel_map<Summary>(tasks.size(), 1, [&](std::size_t i) {
        return Summary(summarize_samples(std::move(*tasks[i].samples), tasks[i].label));
    });
    // Empty channel and luminance lists got no task, so only the pooled list, at index 0, can fail
    // here.
    for (Summary& summary : summaries)
        if (!*summary) return std::unexpected(std::move(*summary).error());

    StretchAnalysis analysis{std::move(**summaries[0]), {}, std::nullopt, channels};
    for (const std::size_t task : channel_task) {
        if (task == 0)
            analysis.channels.emplace_back();
        else
            analysis.channels.emplace_back(std::move(**summaries[task]));
    }
    if (luminance_task != 0) analysis.luminance = std::move(**summaries[luminance_task]);
    return analysis;
}

std::expected<StretchCurve, StretchError> curve_from_summary(const StretchModel& model, const SampleSummary& summary) {
    if (const auto* percentile = std::get_if<PercentileAsinhModel>(&model))
        return percentile_asinh_curve(*percentile, summary);
    // summarize_samples widens single-precision values to double, so narrowing them back loses
    // nothing.
    if (const auto* automatic = std::get_if<AutoMtfModel>(&model))
        return automatic_mtf_curve(*automatic, static_cast<float>(summary.median), static_cast<float>(summary.mad));
    return resolve_stretch_model(model);
}

std::expected<StretchCurve, StretchError> auto_mtf_curve_of_samples(const AutoMtfModel& model,
                                                                    std::vector<float> samples) {
    // Planned samples are mostly all finite already: a search on the pool spares the serial
    // compaction then.
    constexpr std::size_t chunk = 65536;
    // The chunk count rounds up: 65537 samples make two chunks, the second with one sample.
    const bool non_finite = platform::parallel_search((samples.size() + chunk - 1) / chunk, [&](std::size_t c) {
        bool found = false;
        for (std::size_t i = c * chunk, end = std::min(samples.size(), i + chunk); i < end; ++i)
            found |= !std::isfinite(samples[i]);
        return found;
    });
    if (non_finite) std::erase_if(samples, [](float sample) { return !std::isfinite(sample); });
    if (samples.empty()) return std::unexpected(no_finite_samples("image"));
    // The sorted summary's upper middle.
    const std::size_t middle[] = {samples.size() / 2};
    // Selection leaves the samples unchanged, so the same storage can be handed on for the
    // deviations.
    const float median = samples_at_ranks(samples, middle)[0];
    return auto_mtf_curve_of_median(model, median, std::move(samples));
}

std::expected<StretchCurve, StretchError> auto_mtf_curve_of_median(const AutoMtfModel& model, float median,
                                                                   std::vector<float> samples) {
    if (samples.empty()) throw std::logic_error("the deviations of no sample were asked for");
    // The deviations are non-negative, so their value order is the total order that ranks
    // them in the sorted summary.
    platform::parallel_for(samples.size(), 65536, [&](std::size_t begin, std::size_t end) {
        // Each sample is replaced by its deviation, so the median must be known beforehand. The
        // subtraction is the single-precision one of deviation_of_rank, which keeps the MAD equal
        // on both routes.
        for (std::size_t i = begin; i < end; ++i) samples[i] = std::fabs(samples[i] - median);
    });
    const std::size_t middle[] = {samples.size() / 2};
    return automatic_mtf_curve(model, median, samples_at_ranks(samples, middle)[0]);
}

}  // namespace vantu::stretch
