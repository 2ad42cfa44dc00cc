/*
 * Brings masks to tight boxes on the image grid. A scan finds the marked bounds, and the crop
 * copies that box plus its margin, reading 0 wherever the source has no data. A caller's mask goes
 * through the same scan at its own resolution, is resampled over a generously sized box, and ends
 * in the same crop. All boxes use unsigned coordinates, so comparisons and minimums come before
 * subtractions that could wrap.
 */
#include "parallax/plane/plane_mask_crop.hpp"

#include <algorithm>
#include <cmath>

#include "parallax/plane/plane_candidate.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t crop_margin = 2;

// The columns and rows holding a value above 0, inclusive; none when there is none.
std::optional<PixelBox> marked_bounds(const std::vector<float>& values, std::size_t width, std::size_t height) {
    // Starts inside out so that the first marked pixel sets all four sides. Here x1 and y1 are the
    // last marked indices themselves, which is why the crop adds 1 to them.
    PixelBox bounds{width, height, 0, 0};
    bool marked = false;
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t column = 0; column < width; ++column) {
            if (!(values[row * width + column] > 0.0f)) continue;
            marked = true;
            bounds.x0 = std::min(bounds.x0, column);
            bounds.x1 = std::max(bounds.x1, column);
            bounds.y0 = std::min(bounds.y0, row);
            bounds.y1 = std::max(bounds.y1, row);
        }
    if (!marked) return std::nullopt;
    return bounds;
}

float value_at(const PlaneMask& mask, std::size_t x, std::size_t y) {
    // Testing the lower sides first keeps the subtractions below from wrapping.
    if (x < mask.x0 || y < mask.y0 || x >= mask.x0 + mask.width || y >= mask.y0 + mask.height) return 0.0f;
    return mask.values[(y - mask.y0) * mask.width + (x - mask.x0)];
}

// Bilinear at (gx, gy), already clamped into the grid; the last column and row stand in for
// the neighbours beyond them.
double sample_grid(const std::vector<float>& grid, std::size_t width, std::size_t height, double gx, double gy) {
    // Truncation equals floor because the coordinates are not negative. At gx = 2.25, column 2
    // counts 0.75 and column 3 counts 0.25. The grid must have at least one column and row, or
    // `width - 1` would wrap.
    const auto c0 = static_cast<std::size_t>(gx);
    const auto r0 = static_cast<std::size_t>(gy);
    const std::size_t c1 = std::min(c0 + 1, width - 1);
    const std::size_t r1 = std::min(r0 + 1, height - 1);
    const double fx = gx - static_cast<double>(c0);
    const double fy = gy - static_cast<double>(r0);
    const auto at = [&](std::size_t r, std::size_t c) { return static_cast<double>(grid[r * width + c]); };
    return (1.0 - fy) * ((1.0 - fx) * at(r0, c0) + fx * at(r0, c1)) + fy * ((1.0 - fx) * at(r1, c0) + fx * at(r1, c1));
}

}  // namespace

// Soft pixels count by their value: 1, 0.5 and 0.25 weigh 1.75. An empty mask weighs 0.
double mask_weight(const PlaneMask& mask) {
    double sum = 0.0;
    for (const float value : mask.values) sum += value;
    return sum;
}

std::optional<PlaneMask> crop_plane_mask(const std::vector<float>& values, std::size_t x0, std::size_t y0,
                                         std::size_t width, std::size_t height, std::size_t image_width,
                                         std::size_t image_height) {
    if (values.empty()) return std::nullopt;
    const std::optional<PixelBox> marked = marked_bounds(values, width, height);
    if (!marked) return std::nullopt;
    // Copies the values so that value_at can return 0 where the margin reaches beyond the given
    // box.
    const PlaneMask old{values, x0, y0, width, height};
    PlaneMask mask;
    // Subtracting at most the coordinate itself stops at the image's edge: a first marked column
    // of 1 gives 0, not a wrapped -1.
    mask.x0 = x0 + marked->x0 - std::min(x0 + marked->x0, crop_margin);
    mask.y0 = y0 + marked->y0 - std::min(y0 + marked->y0, crop_margin);
    // The right side is exclusive. With marked image columns 10 to 14 the box starts at 8 and ends
    // before 17, so it is 9 wide.
    mask.width = std::min(x0 + marked->x1 + crop_margin + 1, image_width) - mask.x0;
    mask.height = std::min(y0 + marked->y1 + crop_margin + 1, image_height) - mask.y0;
    mask.values.resize(mask.width * mask.height);
    for (std::size_t row = 0; row < mask.height; ++row)
        for (std::size_t column = 0; column < mask.width; ++column)
            mask.values[row * mask.width + column] = value_at(old, mask.x0 + column, mask.y0 + row);
    return mask;
}

// Pixels between two separate boxes belong to neither and become 0. Boxes covering columns 0 to 9
// and 20 to 29 merge into one 30 wide.
PlaneMask merge_plane_masks(const PlaneMask& a, const PlaneMask& b) {
    PlaneMask merged;
    merged.x0 = std::min(a.x0, b.x0);
    merged.y0 = std::min(a.y0, b.y0);
    merged.width = std::max(a.x0 + a.width, b.x0 + b.width) - merged.x0;
    merged.height = std::max(a.y0 + a.height, b.y0 + b.height) - merged.y0;
    merged.values.resize(merged.width * merged.height);
    for (std::size_t row = 0; row < merged.height; ++row)
        for (std::size_t column = 0; column < merged.width; ++column) {
            const std::size_t x = merged.x0 + column;
            const std::size_t y = merged.y0 + row;
            // The maximum, unlike a sum, cannot rise above the larger input: 0.6 and 0.7 give 0.7.
            merged.values[row * merged.width + column] = std::max(value_at(a, x, y), value_at(b, x, y));
        }
    return merged;
}

std::optional<PlaneMask> caller_plane_mask(const DepthPlaneSpec& spec, std::size_t image_width,
                                           std::size_t image_height) {
    // A marked pixel also proves that the mask has a width and height of at least 1, which the
    // scales and the `- 1` bounds below depend on.
    const std::optional<PixelBox> marked = marked_bounds(spec.mask, spec.mask_width, spec.mask_height);
    if (!marked || image_width == 0 || image_height == 0) return std::nullopt;
    // Mask pixels per image pixel: a mask 100 wide on an image 400 wide gives 0.25.
    const double sx = static_cast<double>(spec.mask_width) / static_cast<double>(image_width);
    const double sy = static_cast<double>(spec.mask_height) / static_cast<double>(image_height);
    const auto bound = [](std::size_t index) { return static_cast<double>(index); };
    // Bilinear sampling spreads a mark up to one mask pixel to each side, so the box is widened
    // before scaling and by one more image pixel after it. At scale 0.25, marked columns 20 to 30
    // give a box from 75 to 129.
    const PixelBox box = clipped_pixel_box(
        std::floor((bound(marked->x0) - 1.0) / sx) - 1.0, std::floor((bound(marked->y0) - 1.0) / sy) - 1.0,
        std::ceil((bound(marked->x1) + 2.0) / sx) + 1.0, std::ceil((bound(marked->y1) + 2.0) / sy) + 1.0,
        image_width, image_height);
    if (box.empty()) return std::nullopt;

    const double last_column = bound(spec.mask_width - 1);
    const double last_row = bound(spec.mask_height - 1);
    std::vector<float> values(box.width() * box.height());
    platform::parallel_for(box.height(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            // Pixel centres are matched, hence the halves: at scale 0.25, row 10 reads mask row
            // 10.5 * 0.25 - 0.5 = 2.125. The clamp repeats the border values outside the mask.
            const double gy = std::clamp((bound(box.y0 + row) + 0.5) * sy - 0.5, 0.0, last_row);
            for (std::size_t column = 0; column < box.width(); ++column) {
                const double gx = std::clamp((bound(box.x0 + column) + 0.5) * sx - 0.5, 0.0, last_column);
                values[row * box.width() + column] = static_cast<float>(
                    sample_grid(spec.mask, spec.mask_width, spec.mask_height, gx, gy));
            }
        }
    });
    // Trims what the generous box added; the result is none if no sample came out above 0.
    return crop_plane_mask(values, box.x0, box.y0, box.width(), box.height(), image_width, image_height);
}

}  // namespace vantu::parallax
