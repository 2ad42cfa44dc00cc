#include "stacking/color_calibration/color_background.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/robust_stats.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t visit_budget = 2000000;
constexpr std::size_t visits_per_task = 65536;

// The samples of the visited pixels whose three samples are finite, with their means, in
// pixel order; kept compact so the channel passes do not walk the image again.
struct Visited {
    std::vector<std::array<float, 3>> pixels;
    std::vector<float> means;
};

Visited visit_pixels(const StackImage& image) {
    const std::size_t pixels = image.width() * image.height();
    const std::size_t step = std::max<std::size_t>(1, pixels / visit_budget);
    const std::size_t visits = (pixels + step - 1) / step;
    const float* samples = image.samples().data();
    const std::size_t tasks = (visits + visits_per_task - 1) / visits_per_task;
    auto parts = platform::parallel_map<Visited>(tasks, 1, [&](std::size_t task) {
        Visited part;
        const std::size_t end = std::min(visits, (task + 1) * visits_per_task);
        for (std::size_t v = task * visits_per_task; v < end; ++v) {
            const float* pixel = samples + 3 * v * step;
            if (!(std::isfinite(pixel[0]) && std::isfinite(pixel[1]) && std::isfinite(pixel[2]))) continue;
            part.pixels.push_back({pixel[0], pixel[1], pixel[2]});
            part.means.push_back((pixel[0] + pixel[1] + pixel[2]) / 3.0f);
        }
        return part;
    });
    Visited all;
    for (Visited& part : parts) {
        all.pixels.insert(all.pixels.end(), part.pixels.begin(), part.pixels.end());
        all.means.insert(all.means.end(), part.means.begin(), part.means.end());
    }
    return all;
}

}  // namespace

std::array<float, 3> estimate_color_background(const StackImage& image) {
    const Visited visited = visit_pixels(image);
    if (visited.means.empty()) return {0.0f, 0.0f, 0.0f};
    const float typical = base::median(visited.means);
    const float spread = base::mad_to_sigma * base::median_absolute_deviation(visited.means, typical);
    const auto medians = platform::parallel_map<float>(3, 1, [&](std::size_t c) {
        std::vector<float> sky;
        sky.reserve(visited.pixels.size());
        for (std::size_t i = 0; i < visited.pixels.size(); ++i)
            if (visited.means[i] <= typical + spread) sky.push_back(visited.pixels[i][c]);
        // An empty list gives 0.
        return base::median_f32_in_place(sky).value_or(0.0f);
    });
    return {medians[0], medians[1], medians[2]};
}

}  // namespace vantu::stacking
