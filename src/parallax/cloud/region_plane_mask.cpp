/*
 * Builds the pixel mask of one dust region from its coarse cells. The region becomes a grid of
 * ones and zeros, which is smoothed, bounded to the cells that still carry weight, and sampled
 * bilinearly onto the pixels inside that bound before the result is cropped to a plane mask.
 */
#include "parallax/cloud/region_plane_mask.hpp"

#include <algorithm>
#include <vector>

#include "parallax/dust/star_count_dust.hpp"
#include "parallax/plane/plane_mask_crop.hpp"

namespace vantu::parallax {
namespace {

constexpr double smoothing_cells = 0.7;
// Used twice: smoothed cells below it do not widen the bounds, and sampled pixels below it become
// exact zeros.
constexpr float least_value = 0.01f;

}  // namespace

std::optional<PlaneMask> region_plane_mask(const CloudRegions& regions, std::size_t region) {
    const std::size_t cols = regions.cols;
    const std::size_t rows = regions.rows;
    std::vector<float> grid(cols * rows);
    for (std::size_t i = 0; i < grid.size(); ++i)
        grid[i] = regions.labels[i] == static_cast<std::int64_t>(region) ? 1.0f : 0.0f;
    smooth_cell_grid(grid, cols, rows, smoothing_cells);

    // Starts inverted so that the first marked cell sets the lower corner. Its x1 and y1 are the
    // last marked cells themselves, while the pixel box made from it ends one past the last pixel.
    PixelBox cell_bounds{cols, rows, 0, 0};
    bool marked = false;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            if (grid[r * cols + c] >= least_value) {
                marked = true;
                cell_bounds = {std::min(cell_bounds.x0, c), std::min(cell_bounds.y0, r), std::max(cell_bounds.x1, c),
                               std::max(cell_bounds.y1, r)};
            }
    if (!marked) return std::nullopt;
    const PixelBox& first = regions.cells[cell_bounds.y0 * cols + cell_bounds.x0];
    const PixelBox& last = regions.cells[cell_bounds.y1 * cols + cell_bounds.x1];
    const PixelBox box{first.x0, first.y0, last.x1, last.y1};
    if (box.empty()) return std::nullopt;

    const double s = regions.cell;
    // Cell values sit at cell centres: with cells of 16 pixels, pixel 24 maps to 24.5 / 16 - 0.5 =
    // 1.03. Pixels outside the outermost centres are clamped, so they hold the edge cell's value.
    const auto grid_position = [s](std::size_t pixel, std::size_t count) {
        return std::min(std::max((static_cast<double>(pixel) + 0.5) / s - 0.5, 0.0), static_cast<double>(count - 1));
    };
    std::vector<float> values(box.width() * box.height());
    for (std::size_t y = box.y0; y < box.y1; ++y) {
        const double gy = grid_position(y, rows);
        const auto r0 = static_cast<std::size_t>(gy);
        // On the last row both neighbours are the same cell, which keeps the read inside the grid.
        const std::size_t r1 = std::min(r0 + 1, rows - 1);
        const auto fy = static_cast<float>(gy - static_cast<double>(r0));
        for (std::size_t x = box.x0; x < box.x1; ++x) {
            const double gx = grid_position(x, cols);
            const auto c0 = static_cast<std::size_t>(gx);
            const std::size_t c1 = std::min(c0 + 1, cols - 1);
            const auto fx = static_cast<float>(gx - static_cast<double>(c0));
            const float v = (1.0f - fy) * ((1.0f - fx) * grid[r0 * cols + c0] + fx * grid[r0 * cols + c1]) +
                            fy * ((1.0f - fx) * grid[r1 * cols + c0] + fx * grid[r1 * cols + c1]);
            values[(y - box.y0) * box.width() + (x - box.x0)] = v < least_value ? 0.0f : std::min(v, 1.0f);
        }
    }
    return crop_plane_mask(values, box.x0, box.y0, box.width(), box.height(), regions.width, regions.height);
}

}  // namespace vantu::parallax
