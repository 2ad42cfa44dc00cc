#include "stacking/color_calibration/color_background.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/robust_stats.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t visit_budget = 2000000;
constexpr std::size_t visits_per_task = 65536;

using Pixel = std::array<float, 3>;

float pixel_mean(const Pixel& pixel) { return (pixel[0] + pixel[1] + pixel[2]) / 3.0f; }

// The visited pixels whose three samples are finite, in pixel order, one part per task; the
// later passes read these compact parts instead of walking the image again.
std::vector<std::vector<Pixel>> visit_pixels(ColorImage image) {
    const std::size_t pixels = image.width() * image.height();
    const std::size_t step = std::max<std::size_t>(1, pixels / visit_budget);
    const std::size_t visits = (pixels + step - 1) / step;
    const float* samples = image.samples().data();
    const std::size_t tasks = (visits + visits_per_task - 1) / visits_per_task;
    return platform::parallel_map<std::vector<Pixel>>(tasks, 1, [&](std::size_t task) {
        const std::size_t begin = task * visits_per_task, end = std::min(visits, begin + visits_per_task);
        std::vector<Pixel> part;
        part.reserve(end - begin);
        for (std::size_t v = begin; v < end; ++v) {
            const float* pixel = samples + 3 * v * step;
            if (std::isfinite(pixel[0]) && std::isfinite(pixel[1]) && std::isfinite(pixel[2]))
                part.push_back({pixel[0], pixel[1], pixel[2]});
        }
        return part;
    });
}

// Where each part's values start when the parts are laid end to end, and the total last.
std::vector<std::size_t> running_offsets(std::span<const std::size_t> counts) {
    std::vector<std::size_t> offsets(counts.size() + 1, 0);
    for (std::size_t p = 0; p < counts.size(); ++p) offsets[p + 1] = offsets[p] + counts[p];
    return offsets;
}

}  // namespace

std::array<float, 3> estimate_color_background(ColorImage image) {
    const std::vector<std::vector<Pixel>> parts = visit_pixels(image);
    std::vector<std::size_t> part_sizes;
    for (const auto& part : parts) part_sizes.push_back(part.size());
    const std::vector<std::size_t> offsets = running_offsets(part_sizes);
    const std::size_t visited = offsets.back();
    if (visited == 0) return {0.0f, 0.0f, 0.0f};

    // Neither statistic depends on the order, so the means are reused in place.
    std::vector<float> means = platform::zeroed_large_vector<float>(visited);
    platform::parallel_for(parts.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p)
            for (std::size_t k = 0; k < parts[p].size(); ++k) means[offsets[p] + k] = pixel_mean(parts[p][k]);
    });
    const float typical = *base::median_f32_in_place(means);
    platform::parallel_for(visited, visits_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) means[i] = std::fabs(means[i] - typical);
    });
    const float spread = base::mad_to_sigma * *base::median_f32_in_place(means);

    // The sky pixels of every part, gathered per channel in parallel at the parts' offsets.
    const float sky_limit = typical + spread;
    const auto is_sky = [&](const Pixel& pixel) { return pixel_mean(pixel) <= sky_limit; };
    const auto sky_counts = platform::parallel_map<std::size_t>(parts.size(), 1, [&](std::size_t p) {
        return static_cast<std::size_t>(std::count_if(parts[p].begin(), parts[p].end(), is_sky));
    });
    const std::vector<std::size_t> sky_offsets = running_offsets(sky_counts);
    std::array<std::vector<float>, 3> sky;
    for (auto& channel : sky) channel = platform::zeroed_large_vector<float>(sky_offsets.back());
    platform::parallel_for(parts.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::size_t at = sky_offsets[p];
            for (const Pixel& pixel : parts[p]) {
                if (!is_sky(pixel)) continue;
                for (std::size_t c = 0; c < 3; ++c) sky[c][at] = pixel[c];
                ++at;
            }
        }
    });
    // An empty list gives 0.
    const auto medians = platform::parallel_map<float>(
        3, 1, [&](std::size_t c) { return base::median_f32_in_place(sky[c]).value_or(0.0f); });
    return {medians[0], medians[1], medians[2]};
}

}  // namespace vantu::stacking
