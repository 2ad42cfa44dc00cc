#include "stacking/color_calibration/color_background.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/robust_stats.hpp"

namespace vantu::stacking {

std::array<float, 3> estimate_color_background(const StackImage& image) {
    constexpr std::size_t visit_budget = 2000000;
    const std::size_t pixels = image.width() * image.height();
    const std::size_t step = std::max<std::size_t>(1, pixels / visit_budget);
    const float* samples = image.samples().data();
    std::vector<std::size_t> visited;
    std::vector<float> means;
    for (std::size_t p = 0; p < pixels; p += step) {
        const float* pixel = samples + 3 * p;
        if (!(std::isfinite(pixel[0]) && std::isfinite(pixel[1]) && std::isfinite(pixel[2]))) continue;
        visited.push_back(p);
        means.push_back((pixel[0] + pixel[1] + pixel[2]) / 3.0f);
    }
    if (means.empty()) return {0.0f, 0.0f, 0.0f};
    const float typical = base::median(means);
    const float spread = base::mad_to_sigma * base::median_absolute_deviation(means, typical);
    std::array<std::vector<float>, 3> sky;
    for (std::size_t i = 0; i < visited.size(); ++i) {
        if (!(means[i] <= typical + spread)) continue;
        for (std::size_t c = 0; c < 3; ++c) sky[c].push_back(samples[3 * visited[i] + c]);
    }
    // An empty channel list gives 0.
    return {base::median_f32_in_place(sky[0]).value_or(0.0f), base::median_f32_in_place(sky[1]).value_or(0.0f),
            base::median_f32_in_place(sky[2]).value_or(0.0f)};
}

}  // namespace vantu::stacking
