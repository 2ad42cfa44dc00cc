#include "stacking/cfa_impulse_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t minimum_neighbours = 5;

bool positive_finite(float value) { return std::isfinite(value) && value > 0; }

// Median of a few values in IEEE total order (mean of the two middles for an even count);
// sorts them.
float small_median(float* values, std::size_t count) {
    std::sort(values, values + count, [](float a, float b) { return base::total_order_less(a, b); });
    const std::size_t half = count / 2;
    return count % 2 == 1 ? values[half] : (values[half - 1] + values[half]) * 0.5f;
}

void order(std::uint32_t& a, std::uint32_t& b) {
    const std::uint32_t low = std::min(a, b);
    b = std::max(a, b);
    a = low;
}

// The median of eight values as small_median gives it, without branches: their total-order
// keys through Knuth's 19-comparator sorting network, less the two comparators of its last
// layer that leave the middles alone, then the mean of the two middles.
float median_of_eight(const std::array<float, 8>& values) {
    std::array<std::uint32_t, 8> k;
    for (std::size_t i = 0; i < 8; ++i) k[i] = base::total_order_key(values[i]);
    order(k[0], k[2]), order(k[1], k[3]), order(k[4], k[6]), order(k[5], k[7]);
    order(k[0], k[4]), order(k[1], k[5]), order(k[2], k[6]), order(k[3], k[7]);
    order(k[0], k[1]), order(k[2], k[3]), order(k[4], k[5]), order(k[6], k[7]);
    order(k[2], k[4]), order(k[3], k[5]);
    order(k[1], k[4]), order(k[3], k[6]);
    order(k[3], k[4]);
    return (base::from_total_order_key(k[3]) + base::from_total_order_key(k[4])) * 0.5f;
}

// The median of the first `count` values (at most eight); may reorder them.
float neighbour_median(std::array<float, 8>& values, std::size_t count) {
    return count < values.size() ? small_median(values.data(), count) : median_of_eight(values);
}

struct FilterFrame {
    std::span<const float> source;  // the unfiltered samples the tests read
    std::span<float> image;         // where replacements go
    std::size_t width;
    std::size_t height;
    std::size_t channels;
    std::size_t step;
};

// Tests one sample; true when it was replaced.
bool filter_sample(const FilterFrame& f, std::size_t x, std::size_t y, std::size_t c,
                   const ImpulseFilterOptions& options) {
    const auto at = [&](std::size_t px, std::size_t py) { return (py * f.width + px) * f.channels + c; };
    const float centre = f.source[at(x, y)];
    if (!std::isfinite(centre)) return false;
    std::array<float, 8> neighbours, deviations;
    std::size_t count = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const auto nx = static_cast<std::ptrdiff_t>(x) + dx * static_cast<std::ptrdiff_t>(f.step);
            const auto ny = static_cast<std::ptrdiff_t>(y) + dy * static_cast<std::ptrdiff_t>(f.step);
            if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(f.width) ||
                ny >= static_cast<std::ptrdiff_t>(f.height))
                continue;
            const float value = f.source[at(static_cast<std::size_t>(nx), static_cast<std::size_t>(ny))];
            if (std::isfinite(value)) neighbours[count++] = value;
        }
    }
    if (count < minimum_neighbours) return false;
    const float median = neighbour_median(neighbours, count);
    for (std::size_t i = 0; i < count; ++i) deviations[i] = std::fabs(neighbours[i] - median);
    const float sigma =
        std::max(neighbour_median(deviations, count) * base::mad_to_sigma, std::numeric_limits<float>::min());
    const float difference = centre - median;
    if (!(difference > options.high_sigma * sigma || -difference > options.low_sigma * sigma)) return false;
    f.image[at(x, y)] = median;
    return true;
}

// Replacements in one row of the image, tested on `source`; returns how many. On one channel,
// runs of eight samples whose neighbours all lie inside go through the vector kernel, which
// leaves a run with a non-finite sample to the test of each sample.
std::uint64_t filter_row(const FilterFrame& f, std::size_t y, const ImpulseFilterOptions& options) {
    std::uint64_t replaced = 0;
    std::size_t x = 0;
    if (f.channels == 1 && y >= f.step && y + f.step < f.height && f.width > 2 * f.step) {
        const ImpulseBlockKernel kernel = impulse_block_kernel();
        for (; x < f.step; ++x) replaced += filter_sample(f, x, y, 0, options);
        for (; x + 8 + f.step <= f.width; x += 8) {
            const std::optional<unsigned> block = kernel(f.source.data(), f.image.data(), f.width, f.step,
                                                         y * f.width + x, options.low_sigma, options.high_sigma);
            if (block) {
                replaced += *block;
                continue;
            }
            for (std::size_t i = x; i < x + 8; ++i) replaced += filter_sample(f, i, y, 0, options);
        }
    }
    for (; x < f.width; ++x)
        for (std::size_t c = 0; c < f.channels; ++c) replaced += filter_sample(f, x, y, c, options);
    return replaced;
}

}  // namespace

std::expected<std::uint64_t, StackError> filter_cfa_impulses(StackImage& image,
                                                             std::optional<fits::BayerPattern> pattern,
                                                             const ImpulseFilterOptions& options) {
    if (!positive_finite(options.low_sigma) || !positive_finite(options.high_sigma))
        return std::unexpected(StackError::calibration("impulse filter sigmas must be positive finite numbers"));
    if (pattern && image.channels() != 1)
        return std::unexpected(StackError::calibration("a CFA impulse filter needs a one-channel image"));
    const std::size_t step = pattern ? 2 : 1;
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    if (width <= 2 * step || height <= 2 * step) return 0;

    const std::vector<float> source(image.samples().begin(), image.samples().end());
    std::vector<std::uint64_t> row_counts(height);
    const std::span<float> samples = image.samples();
    const FilterFrame frame{source, samples, width, height, channels, step};
    platform::parallel_for(height, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) row_counts[y] = filter_row(frame, y, options);
    });
    std::uint64_t replaced = 0;
    for (std::uint64_t count : row_counts) replaced += count;
    return replaced;
}

}  // namespace vantu::stacking
