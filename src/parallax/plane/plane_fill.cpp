/*
 * Fills masked pixels from their surroundings with a pyramid of weighted means. The push goes from
 * fine to coarse, averaging only what is known, until a single pixel is left. The pull then goes
 * back from coarse to fine, and each level completes its poorly known pixels from the level above,
 * which must already be complete. Level 0 is never copied: it is read through a view of the image
 * and the mask, and only its mask box is written out.
 */
#include "parallax/plane/plane_fill.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "parallax/light/light_sampling.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

// One pyramid level below full resolution. `weight` runs parallel to the pixels, row by row, and
// says how well each is known, from 0 to 1.
struct FillLevel {
    LightImage light;
    std::vector<float> weight;
};

// Level 0 read in place: the light of the region and how well each pixel is known.
struct RegionView {
    // The view holds references only, so the image, region and mask must outlive it. It offers the
    // same four methods as LevelView, which lets one push template read either.
    const LightImage& light;
    const PixelBox& region;
    const PlaneMask& mask;

    std::size_t width() const { return region.width(); }
    std::size_t height() const { return region.height(); }
    const LightPixel& pixel(std::size_t x, std::size_t y) const {
        return light.pixels[(region.y0 + y) * light.width + region.x0 + x];
    }
    float weight(std::size_t x, std::size_t y) const {
        const std::size_t ix = region.x0 + x;
        const std::size_t iy = region.y0 + y;
        float m = 0.0f;
        if (ix >= mask.x0 && iy >= mask.y0 && ix < mask.x0 + mask.width && iy < mask.y0 + mask.height)
            m = mask.values[(iy - mask.y0) * mask.width + (ix - mask.x0)];
        // A mask value of 0.3 leaves the pixel known by 0.7; the clamp keeps mask values outside 0
        // to 1 from giving negative or excess weights.
        return std::clamp(1.0f - m, 0.0f, 1.0f);
    }
};

struct LevelView {
    const FillLevel& level;
    std::size_t width() const { return level.light.width; }
    std::size_t height() const { return level.light.height; }
    const LightPixel& pixel(std::size_t x, std::size_t y) const { return level.light.pixels[y * width() + x]; }
    float weight(std::size_t x, std::size_t y) const { return level.weight[y * width() + x]; }
};

// Rows per task for roughly 4096 pixels of work: width 1000 gives 4 rows, and widths above 4096
// give 1. The inner maximum avoids dividing by zero.
std::size_t row_grain(std::size_t width) { return std::max<std::size_t>(1, 4096 / std::max<std::size_t>(width, 1)); }

// Each pixel the weighted mean of its up to four children; weight the children's total, at most 1.
template <class Fine>
FillLevel push(const Fine& fine) {
    FillLevel coarse;
    // Rounding up keeps the last column of an odd width: 5 columns become 3, the last with
    // children from one column only.
    coarse.light.width = (fine.width() + 1) / 2;
    coarse.light.height = (fine.height() + 1) / 2;
    coarse.light.pixels.resize(coarse.light.width * coarse.light.height);
    coarse.weight.resize(coarse.light.pixels.size());
    const std::size_t width = fine.width();
    const std::size_t height = fine.height();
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
                        const float w = fine.weight(cx, cy);
                        const LightPixel& child = fine.pixel(cx, cy);
                        total += w;
                        for (int c = 0; c < 3; ++c) sum[c] += w * child[c];
                    }
                const std::size_t at = y * coarse.light.width + x;
                // Children of 0.2 at weight 1 and 0.8 at weight 0.5 give 0.6 / 1.5 = 0.4. With no
                // known child the pixel is black at weight 0, so it adds nothing to the next push
                // and is fully replaced in the pull.
                if (total > 0.0f)
                    for (int c = 0; c < 3; ++c) sum[c] /= total;
                else
                    sum = {0.0f, 0.0f, 0.0f};
                coarse.light.pixels[at] = sum;
                // The cap makes a pixel with one fully known child fully known itself, so the pull
                // leaves it as it is.
                coarse.weight[at] = std::min(total, 1.0f);
            }
    });
    return coarse;
}

float pull_coordinate(std::size_t index, std::size_t coarse_extent) {
    // A parent's centre lies between its two children, so fine indices 1, 2 and 3 map to 0.25,
    // 0.75 and 1.25. Index 0 would map to -0.25 and is clamped to the first coarse pixel.
    return std::min(std::max((static_cast<float>(index) - 0.5f) * 0.5f, 0.0f), static_cast<float>(coarse_extent) - 1.0f);
}

// A pixel not fully known takes the rest of its light from the coarser level, sampled between
// the pixel's parents.
LightPixel pulled(const LightPixel& light, float known, const LightImage& coarse, std::size_t x, std::size_t y) {
    const LightPixel s = sample_light_bilinear(coarse, pull_coordinate(x, coarse.width), pull_coordinate(y, coarse.height));
    LightPixel out;
    // Known by 0.25, a light of 0.8 over a coarse sample of 0.4 becomes 0.2 + 0.3 = 0.5.
    for (int c = 0; c < 3; ++c) out[c] = known * light[c] + (1.0f - known) * s[c];
    return out;
}

// Works in place: a pixel reads only itself and the coarser level, never its neighbours, so row
// order does not matter.
void pull(FillLevel& fine, const LightImage& coarse) {
    const std::size_t width = fine.light.width;
    platform::parallel_for(fine.light.height, row_grain(width), [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const float known = fine.weight[y * width + x];
                LightPixel& pixel = fine.light.pixels[y * width + x];
                if (known < 1.0f) pixel = pulled(pixel, known, coarse, x, y);
            }
    });
}

}  // namespace

LightImage fill_by_push_pull(const LightImage& light, const PixelBox& region, const PlaneMask& mask) {
    const RegionView level0{light, region, mask};
    std::vector<FillLevel> levels;
    if (level0.width() >= 2 || level0.height() >= 2) {
        levels.push_back(push(level0));
        // Each step shrinks an extent of 2 or more, so this ends at one pixel. The push finishes
        // reading the last level before the vector grows and may move it.
        while (levels.back().light.width >= 2 || levels.back().light.height >= 2)
            levels.push_back(push(LevelView{levels.back()}));
        // Starts at the second coarsest level, as the coarsest has nothing above it. If nothing in
        // the region is known, black is carried all the way down.
        for (std::size_t level = levels.size() - 1; level-- > 0;) pull(levels[level], levels[level + 1].light);
    }

    // Level 0 pulled over the mask box only: elsewhere every pixel is fully known.
    LightImage filled;
    filled.width = mask.width;
    filled.height = mask.height;
    filled.pixels.resize(mask.width * mask.height);
    // These unsigned differences rely on the mask box starting inside the region; otherwise they
    // would wrap.
    const std::size_t column0 = mask.x0 - region.x0;
    const std::size_t row0 = mask.y0 - region.y0;
    platform::parallel_for(mask.height, row_grain(mask.width), [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row)
            for (std::size_t column = 0; column < mask.width; ++column) {
                const std::size_t x = column0 + column;
                const std::size_t y = row0 + row;
                const float known = level0.weight(x, y);
                const LightPixel& pixel = level0.pixel(x, y);
                // A region of one pixel builds no levels, so its pixel is returned as it is,
                // whatever the mask says.
                filled.pixels[row * mask.width + column] =
                    known < 1.0f && !levels.empty() ? pulled(pixel, known, levels.front().light, x, y) : pixel;
            }
    });
    return filled;
}

}  // namespace vantu::parallax
