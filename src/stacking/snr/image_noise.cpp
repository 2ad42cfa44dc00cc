#include "stacking/snr/image_noise.hpp"

#include <atomic>
#include <cmath>
#include <cstddef>

#include "base/robust_stats.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t most_sampled_rows = 512;
constexpr std::size_t fewest_residuals = 1024;
// The second difference of independent noise of sigma s has deviation s × √6.
constexpr double sqrt_six = 2.449489742783178;

// Sigma from one direction's residuals (overwritten with their deviations), or none.
std::optional<double> residual_sigma(std::vector<float>& residuals) {
    if (residuals.size() < fewest_residuals) return std::nullopt;
    const float middle = base::upper_middle_median(residuals);
    for (float& r : residuals) r = std::fabs(r - middle);
    const double sigma = double(base::upper_middle_median(residuals)) * double(base::mad_to_sigma) / sqrt_six;
    if (!std::isfinite(sigma)) return std::nullopt;
    return sigma;
}

std::optional<float> channel_noise(const StackImage& image, std::size_t channel) {
    const std::size_t width = image.width();
    const std::size_t height = image.height();
    const std::size_t channels = image.channels();
    const std::span<const float> samples = image.samples();
    const std::size_t step = std::max<std::size_t>(1, (height - 2 + most_sampled_rows - 1) / most_sampled_rows);
    const auto at = [&](std::size_t x, std::size_t y) { return samples[(y * width + x) * channels + channel]; };

    std::vector<float> horizontal;
    std::vector<float> vertical;
    const std::size_t rows = (height - 2 + step - 1) / step;
    horizontal.reserve(rows * (width - 2));
    vertical.reserve(rows * (width - 2));
    for (std::size_t y = 1; y + 1 < height; y += step) {
        for (std::size_t x = 1; x + 1 < width; ++x) {
            const float v = at(x, y);
            if (!std::isfinite(v)) continue;
            const float left = at(x - 1, y), right = at(x + 1, y);
            if (std::isfinite(left) && std::isfinite(right)) horizontal.push_back((left - 2.0f * v) + right);
            const float up = at(x, y - 1), down = at(x, y + 1);
            if (std::isfinite(up) && std::isfinite(down)) vertical.push_back((up - 2.0f * v) + down);
        }
    }
    const auto along_rows = residual_sigma(horizontal);
    if (!along_rows) return std::nullopt;
    const auto down_columns = residual_sigma(vertical);
    if (!down_columns) return std::nullopt;
    return float(std::max(*along_rows, *down_columns));
}

}  // namespace

std::optional<std::vector<float>> estimate_image_noise(const StackImage& image) {
    if (image.width() < 3 || image.height() < 3) return std::nullopt;
    const std::size_t channels = image.channels();
    std::vector<float> noise(channels);
    std::atomic<bool> failed{false};
    platform::parallel_for(channels, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            if (failed.load(std::memory_order_relaxed)) return;
            const auto sigma = channel_noise(image, c);
            if (!sigma)
                failed.store(true, std::memory_order_relaxed);
            else
                noise[c] = *sigma;
        }
    });
    if (failed.load()) return std::nullopt;
    return noise;
}

}  // namespace vantu::stacking
