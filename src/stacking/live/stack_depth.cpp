/*
 * Reads noise, background and bright signal from a stack's running mean, channel by channel, and
 * averages them over the channels. For each channel, pixel values and second differences along
 * both axes are collected on sampled rows; the differences give the noise, the values the
 * background and signal. A channel that cannot be read voids the whole reading. The accumulators
 * are only read, while the collected lists are reordered freely. A separate helper lists the frame
 * counts at which to take readings.
 */
#include "stacking/live/stack_depth.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/robust_stats.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t max_sampled_rows = 512;
constexpr std::size_t minimum_entries = 1024;
constexpr double mad_to_sigma = 1.4826;
constexpr double sqrt_six = 2.449489742783178;  // a second difference has six times the variance

struct ChannelLists {
    std::vector<float> values;
    std::vector<float> horizontal;
    std::vector<float> vertical;
};

struct ChannelReading {
    double noise;
    double background;
    double signal;
};

// The accumulators of one channel as (y, x) lookups.
struct ChannelPlane {
    const std::vector<float>& mean;
    const std::vector<std::uint32_t>& coverage;
    std::size_t width;
    std::size_t channels;
    std::size_t channel;

    // Channels are interleaved: with width 100 and 3 channels, channel 1 at y 2, x 5 lies at (2 *
    // 100 + 5) * 3 + 1 = 616.
    std::size_t index(std::size_t y, std::size_t x) const { return (y * width + x) * channels + channel; }
};

ChannelLists collect(const ChannelPlane& plane, std::size_t height, std::size_t row_step) {
    ChannelLists lists;
    const std::size_t w = plane.width;
    // The outermost rows and columns are left out, so each position has both neighbours on each
    // axis. The step thins out the centre rows only; vertical neighbours are still the adjacent
    // rows.
    for (std::size_t y = 1; y + 2 <= height; y += row_step) {
        for (std::size_t x = 1; x + 2 <= w; ++x) {
            const std::size_t at = plane.index(y, x);
            const float v = plane.mean[at];
            const std::uint32_t n = plane.coverage[at];
            if (n == 0 || !std::isfinite(v)) continue;
            lists.values.push_back(v);
            const auto residual = [&](std::size_t before, std::size_t after, std::vector<float>& into) {
                const float a = plane.mean[before], b = plane.mean[after];
                // The division by sqrt_six assumes equal noise in all three pixels, and a mean
                // over a different number of frames has a different noise, so unequal coverage is
                // left out.
                if (plane.coverage[before] == n && plane.coverage[after] == n && std::isfinite(a) && std::isfinite(b))
                    into.push_back((a - (v + v)) + b);
            };
            residual(plane.index(y, x - 1), plane.index(y, x + 1), lists.horizontal);
            residual(plane.index(y - 1, x), plane.index(y + 1, x), lists.vertical);
        }
    }
    return lists;
}

// The MAD sigma of second differences; reorders and overwrites the list.
std::optional<double> residual_sigma(std::vector<float>& residuals) {
    // The median is dereferenced unchecked: the caller has already refused lists shorter than
    // minimum_entries.
    const float centre = *base::median_f32_in_place(residuals);
    for (float& r : residuals) r = std::fabs(r - centre);
    // The first factor turns a MAD into the sigma of normally distributed values, the second turns
    // the sigma of a - 2v + b into that of one pixel, since 1 + 4 + 1 = 6. A MAD of 0.5 gives
    // about 0.303.
    const double sigma = double(*base::median_f32_in_place(residuals)) * mad_to_sigma / sqrt_six;
    if (!std::isfinite(sigma) || sigma < 0.0) return std::nullopt;
    return sigma;
}

std::optional<ChannelReading> read_channel(ChannelLists lists) {
    if (lists.values.size() < minimum_entries || lists.horizontal.size() < minimum_entries ||
        lists.vertical.size() < minimum_entries)
        return std::nullopt;
    const auto horizontal = residual_sigma(lists.horizontal);
    const auto vertical = residual_sigma(lists.vertical);
    if (!horizontal || !vertical) return std::nullopt;
    // Noise correlated along one axis shrinks the differences along it, so the larger of the two
    // is kept.
    const double noise = std::max(*horizontal, *vertical);
    if (!(noise > 0.0)) return std::nullopt;

    std::vector<float>& values = lists.values;
    const std::size_t n = values.size();
    // Start of the brightest hundredth: 1024 values give k = 1013, leaving 11 to average. The
    // selection puts no smaller value from k on, without a full sort.
    const std::size_t k = std::min(n - 1, static_cast<std::size_t>(0.99 * static_cast<double>(n)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    double bright = 0.0;
    for (std::size_t i = k; i < n; ++i) bright += values[i];
    bright /= static_cast<double>(n - k);
    // The median after the selection: the multiset is what counts.
    const double background = *base::median_f32_in_place(values);
    return ChannelReading{noise, background, std::max(bright - background, 0.0)};
}

}  // namespace

std::optional<DepthReading> measure_accumulator_depth(const LiveAccumulators& a, std::size_t w, std::size_t h,
                                                      std::size_t k) {
    // The size limit also keeps h - 2 below from wrapping around.
    if (k == 0 || w < 3 || h < 3 || a.mean.size() != w * h * k || a.coverage.size() != w * h * k)
        return std::nullopt;
    // Rounded up so that at most max_sampled_rows of the h - 2 inner rows are read: a height of
    // 1000 gives step 2 and 499 rows.
    const std::size_t row_step = std::max<std::size_t>(1, (h - 2 + max_sampled_rows - 1) / max_sampled_rows);
    DepthReading reading;
    // Negative zero is the exact identity of addition: starting from it, even a sum of negative
    // zeros keeps its sign.
    double noise = -0.0, background = -0.0, signal = -0.0;
    for (std::size_t c = 0; c < k; ++c) {
        // Each channel's lists live only while it is read.
        const auto channel = read_channel(collect(ChannelPlane{a.mean, a.coverage, w, k, c}, h, row_step));
        if (!channel) return std::nullopt;
        reading.channel_noise.push_back(channel->noise);
        noise += channel->noise;
        background += channel->background;
        signal += channel->signal;
    }
    reading.noise = noise / double(k);
    reading.background = background / double(k);
    reading.signal = signal / double(k);
    return reading;
}

std::optional<DepthReading> measure_stack_depth(const LiveStack& stack) {
    auto reading = measure_accumulator_depth(stack.accumulators, stack.reference.width(), stack.reference.height(),
                                             stack.reference.channels());
    if (reading) reading->frames = stack.accepted_frames;
    return reading;
}

std::vector<std::uint64_t> checkpoint_depths(std::uint64_t total) {
    // No frames give an empty list, one frame gives the single depth 1.
    if (total <= 1) return std::vector<std::uint64_t>(total, 1);
    constexpr std::uint64_t highest_power = std::uint64_t{1} << 63;
    std::vector<std::uint64_t> depths;
    for (std::uint64_t depth = 1;; depth *= 2) {
        depths.push_back(depth);
        // The total is appended after the loop, so a power equal to it is not listed twice: 8
        // gives 1, 2, 4, 8 and 10 gives 1, 2, 4, 8, 10. Testing for the highest power first keeps
        // the doubling from overflowing to zero.
        if (depth == highest_power || depth * 2 >= total) break;
    }
    depths.push_back(total);
    return depths;
}

}  // namespace vantu::stacking
