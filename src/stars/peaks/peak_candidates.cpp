#include "stars/peaks/peak_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t subsample_base = 200000;
constexpr float noise_multiple = 5.0f;
constexpr float noise_floor = 0.02f;
constexpr std::size_t border = 2;
constexpr int first_background_radius = 3;
constexpr int last_background_radius = 99;
constexpr float plateau_fraction = 0.999f;
constexpr float contrast_fraction = 0.05f;

bool local_maximum(const float* above, const float* row, const float* below, std::size_t x, float v) {
    return v > above[x - 1] && v > above[x] && v > above[x + 1] && v > row[x - 1] && v >= row[x + 1] &&
           v >= below[x - 1] && v >= below[x] && v >= below[x + 1];
}

// The first radius whose circle median falls below the plateau of the peak (or leaves the
// plane) sets the background circle at twice that radius plus 2.
float local_background(const PlaneView& smoothed, const CircleTable& circles, std::int64_t x, std::int64_t y,
                       float peak) {
    int radius = first_background_radius;
    for (; radius <= last_background_radius; ++radius) {
        const auto median = circle_median(smoothed, circles, x, y, radius);
        if (!median || *median < plateau_fraction * peak) break;
    }
    return circle_median(smoothed, circles, x, y, 2 * radius + 2).value_or(0.0f);
}

}  // namespace

PeakNoise peak_noise(std::span<const float> smoothed) {
    const std::size_t stride = std::max<std::size_t>(smoothed.size() / subsample_base, 1);
    std::vector<float> samples;
    samples.reserve(smoothed.size() / stride + 1);
    for (std::size_t i = 0; i < smoothed.size(); i += stride) samples.push_back(smoothed[i]);
    const auto [median, mad] = base::upper_middle_median_and_deviation_in_place(samples);
    const float noise = std::max((mad * base::mad_to_sigma) * noise_multiple, noise_floor);
    return {noise, median + noise};
}

std::vector<PeakCandidate> peak_candidates(const PlaneView& smoothed, const CircleTable& circles,
                                           const PeakNoise& noise) {
    const std::size_t width = smoothed.width, height = smoothed.height;
    // The contrast test reads only the smoothed plane, so it runs here, in parallel, and the
    // many maxima of noise on bright nebulosity never reach the sort.
    const auto per_row = platform::parallel_map<std::vector<PeakCandidate>>(
        height - 2 * border, 4, [&](std::size_t index) {
            std::vector<PeakCandidate> found;
            const std::size_t y = index + border;
            const float* row = smoothed.samples.data() + y * width;
            for (std::size_t x = border; x < width - border; ++x) {
                const float v = row[x];
                if (!(v >= noise.threshold) || !local_maximum(row - width, row, row + width, x, v)) continue;
                const float background = local_background(smoothed, circles, std::int64_t(x), std::int64_t(y), v);
                const float excess = v - background;
                if (excess < std::max(noise.noise, contrast_fraction * background)) continue;
                found.push_back({x, y, v, background});
            }
            return found;
        });
    std::vector<PeakCandidate> candidates;
    for (const auto& row : per_row) candidates.insert(candidates.end(), row.begin(), row.end());
    std::stable_sort(candidates.begin(), candidates.end(), [](const PeakCandidate& a, const PeakCandidate& b) {
        return base::total_order_key(a.value) > base::total_order_key(b.value);
    });
    return candidates;
}

}  // namespace vantu::stars
