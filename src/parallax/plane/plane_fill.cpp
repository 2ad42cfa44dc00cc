#include "parallax/plane/plane_fill.hpp"

#include <algorithm>
#include <utility>

#include "parallax/light/light_sampling.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::parallax {
namespace {

struct FillLevel {
    LightImage light;
    std::vector<float> weight;
};

std::size_t row_grain(std::size_t width) { return std::max<std::size_t>(1, 4096 / std::max<std::size_t>(width, 1)); }

// Each pixel the weighted mean of its up to four children; weight the children's total, at most 1.
FillLevel push(const FillLevel& fine) {
    FillLevel coarse;
    coarse.light.width = (fine.light.width + 1) / 2;
    coarse.light.height = (fine.light.height + 1) / 2;
    coarse.light.pixels.resize(coarse.light.width * coarse.light.height);
    coarse.weight.resize(coarse.light.pixels.size());
    const std::size_t width = fine.light.width;
    const std::size_t height = fine.light.height;
    platform::parallel_for(coarse.light.height, row_grain(coarse.light.width), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::size_t x = 0; x < coarse.light.width; ++x) {
                float total = 0.0f;
                LightPixel sum{0.0f, 0.0f, 0.0f};
                for (std::size_t dy = 0; dy < 2; ++dy)
                    for (std::size_t dx = 0; dx < 2; ++dx) {
                        const std::size_t cx = 2 * x + dx;
                        const std::size_t cy = 2 * y + dy;
                        if (cx >= width || cy >= height) continue;
                        const float w = fine.weight[cy * width + cx];
                        const LightPixel& child = fine.light.pixels[cy * width + cx];
                        total += w;
                        for (int c = 0; c < 3; ++c) sum[c] += w * child[c];
                    }
                const std::size_t at = y * coarse.light.width + x;
                if (total > 0.0f)
                    for (int c = 0; c < 3; ++c) sum[c] /= total;
                else
                    sum = {0.0f, 0.0f, 0.0f};
                coarse.light.pixels[at] = sum;
                coarse.weight[at] = std::min(total, 1.0f);
            }
    });
    return coarse;
}

// Pixels not fully known take the rest of their light from the coarser level, sampled between
// the pixel's parents.
void pull(FillLevel& fine, const LightImage& coarse) {
    const float last_column = static_cast<float>(coarse.width) - 1.0f;
    const float last_row = static_cast<float>(coarse.height) - 1.0f;
    const std::size_t width = fine.light.width;
    platform::parallel_for(fine.light.height, row_grain(width), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const float sy = std::min(std::max((static_cast<float>(y) - 0.5f) * 0.5f, 0.0f), last_row);
            for (std::size_t x = 0; x < width; ++x) {
                const float known = fine.weight[y * width + x];
                if (!(known < 1.0f)) continue;
                const float sx = std::min(std::max((static_cast<float>(x) - 0.5f) * 0.5f, 0.0f), last_column);
                const LightPixel s = sample_light_bilinear(coarse, sx, sy);
                LightPixel& pixel = fine.light.pixels[y * width + x];
                for (int c = 0; c < 3; ++c) pixel[c] = known * pixel[c] + (1.0f - known) * s[c];
            }
        }
    });
}

}  // namespace

LightImage fill_by_push_pull(LightImage light, std::vector<float> known) {
    std::vector<FillLevel> levels;
    levels.push_back({std::move(light), std::move(known)});
    while (levels.back().light.width >= 2 || levels.back().light.height >= 2) levels.push_back(push(levels.back()));
    for (std::size_t level = levels.size() - 1; level-- > 0;) pull(levels[level], levels[level + 1].light);
    return std::move(levels.front().light);
}

}  // namespace vantu::parallax
