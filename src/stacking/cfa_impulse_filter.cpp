#include "stacking/cfa_impulse_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/thread_pool.hpp"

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

// Replacements in one row of the image, tested on `source`; returns how many.
std::uint64_t filter_row(std::span<const float> source, std::span<float> image, std::size_t width,
                         std::size_t height, std::size_t channels, std::size_t step, std::size_t y,
                         const ImpulseFilterOptions& options) {
    const auto at = [&](std::size_t px, std::size_t py, std::size_t c) { return (py * width + px) * channels + c; };
    std::uint64_t replaced = 0;
    std::array<float, 8> neighbours, deviations;
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < channels; ++c) {
            const float centre = source[at(x, y, c)];
            if (!std::isfinite(centre)) continue;
            std::size_t count = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const auto nx = static_cast<std::ptrdiff_t>(x) + dx * static_cast<std::ptrdiff_t>(step);
                    const auto ny = static_cast<std::ptrdiff_t>(y) + dy * static_cast<std::ptrdiff_t>(step);
                    if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(width) ||
                        ny >= static_cast<std::ptrdiff_t>(height))
                        continue;
                    const float value = source[at(static_cast<std::size_t>(nx), static_cast<std::size_t>(ny), c)];
                    if (std::isfinite(value)) neighbours[count++] = value;
                }
            }
            if (count < minimum_neighbours) continue;
            const float median = small_median(neighbours.data(), count);
            for (std::size_t i = 0; i < count; ++i) deviations[i] = std::fabs(neighbours[i] - median);
            const float sigma =
                std::max(small_median(deviations.data(), count) * base::mad_to_sigma, std::numeric_limits<float>::min());
            const float difference = centre - median;
            if (difference > options.high_sigma * sigma || -difference > options.low_sigma * sigma) {
                image[at(x, y, c)] = median;
                ++replaced;
            }
        }
    }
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
    platform::parallel_for(height, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            row_counts[y] = filter_row(source, samples, width, height, channels, step, y, options);
    });
    std::uint64_t replaced = 0;
    for (std::uint64_t count : row_counts) replaced += count;
    return replaced;
}

}  // namespace vantu::stacking
