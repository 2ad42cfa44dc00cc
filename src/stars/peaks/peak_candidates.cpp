#include "stars/peaks/peak_candidates.hpp"

#include <algorithm>
#include <cmath>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t subsample_base = 200000;
constexpr float noise_multiple = 5.0f;
constexpr float noise_floor = 0.02f;
constexpr std::size_t border = 2;

}  // namespace

PeakNoise peak_noise(std::span<const float> smoothed) {
    const std::size_t stride = std::max<std::size_t>(smoothed.size() / subsample_base, 1);
    std::vector<float> samples;
    samples.reserve(smoothed.size() / stride + 1);
    for (std::size_t i = 0; i < smoothed.size(); i += stride) samples.push_back(smoothed[i]);
    const float median = base::upper_middle_median(samples);
    for (float& sample : samples) sample = std::fabs(sample - median);
    const float mad = base::upper_middle_median(samples);
    const float noise = std::max((mad * base::mad_to_sigma) * noise_multiple, noise_floor);
    return {noise, median + noise};
}

std::vector<PeakCandidate> peak_candidates(const PlaneView& smoothed, float threshold) {
    const std::size_t width = smoothed.width, height = smoothed.height;
    const std::size_t rows = height - 2 * border;
    const auto per_row = platform::parallel_map<std::vector<PeakCandidate>>(rows, 8, [&](std::size_t index) {
        std::vector<PeakCandidate> found;
        const std::size_t y = index + border;
        const float* above = smoothed.samples.data() + (y - 1) * width;
        const float* row = above + width;
        const float* below = row + width;
        for (std::size_t x = border; x < width - border; ++x) {
            const float v = row[x];
            if (v >= threshold && v > above[x - 1] && v > above[x] && v > above[x + 1] && v > row[x - 1] &&
                v >= row[x + 1] && v >= below[x - 1] && v >= below[x] && v >= below[x + 1])
                found.push_back({x, y, v});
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
