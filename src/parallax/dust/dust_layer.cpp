/*
 * Builds grids of dust transmission, where 1 is clear and 0.01 is the floor, either from a given
 * opacity map or by refining a coarse star-count layer. For the refinement, fine_dust_cells fixes
 * the grid and averages the starless light, and build_dust_layer then combines that light, the
 * star counts and the coarse layer on the same cells. Lifting under the dimming planes comes last,
 * on the finished values. The grids are row-major and share the cell bounds of cell_span, whose
 * last cell takes up the remainder.
 */
#include "parallax/dust/dust_layer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

#include "parallax/dust/dust_sampling_body.inl"

constexpr double fine_cell = 16.0;
constexpr double surroundings_sigma = 6.0;
constexpr double count_sigma = 2.0;

// Counts the whole cells that fit, at least one. An extent of 100 with edge 16 gives 6 cells, and
// cell_span stretches the last one over pixels 80 to 100.
std::size_t cells_along(double extent, double edge) {
    const double count = std::floor(extent / edge);
    return count >= 1.0 ? static_cast<std::size_t>(count) : 1;
}

// The map pixels whose centres fall inside the cell, else the one under its centre.
std::pair<std::size_t, std::size_t> map_pixels_of(CellSpan span, double scale, std::size_t map_extent) {
    // Map pixel i has its centre at i + 0.5, hence the shift by a half. Image pixels 4 to 8 at
    // scale 0.5 cover 2.0 to 4.0 on the map, which gives first = 2 and last = 3.
    const double first = std::max(0.0, std::ceil(static_cast<double>(span.begin) * scale - 0.5));
    const double last =
        std::min(std::ceil(static_cast<double>(span.end) * scale - 0.5) - 1.0, static_cast<double>(map_extent - 1));
    // A cell smaller than a map pixel can miss every centre. Image pixels 0 to 4 at scale 0.1 give
    // first = 0 and last = -1, so the pixel under the cell's middle, 0, is taken and the mean
    // never divides by zero.
    if (first > last) {
        const double centre = std::floor(static_cast<double>(span.begin + span.end) * 0.5 * scale);
        const auto pixel = std::min(static_cast<std::size_t>(std::max(centre, 0.0)), map_extent - 1);
        return {pixel, pixel};
    }
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

float brightness_of(const LightPixel& pixel) { return (pixel[0] + pixel[1] + pixel[2]) / 3.0f; }

}  // namespace

DustLayer dust_layer_from_map(const DustMap& map, std::size_t width, std::size_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double per_pixel = w / static_cast<double>(map.width);
    // One cell per map pixel across, but no cell below 4 image pixels. An image 4000 wide with a
    // map 500 wide gets edge 8; with a map 2000 wide the edge would be 2 and becomes 4, so a cell
    // averages two map columns. The same edge serves the rows.
    const double edge = per_pixel > 4.0 ? per_pixel : 4.0;
    const std::size_t cols = cells_along(w, edge);
    const std::size_t rows = cells_along(h, edge);
    const double sx = static_cast<double>(map.width) / w;
    const double sy = static_cast<double>(map.height) / h;

    DustLayer layer;
    layer.values = platform::parallel_map<float>(cols * rows, 256, [&](std::size_t index) {
        const auto [i0, i1] = map_pixels_of(cell_span(index % cols, cols, edge, width), sx, map.width);
        const auto [j0, j1] = map_pixels_of(cell_span(index / cols, rows, edge, height), sy, map.height);
        float sum = 0.0f;
        for (std::size_t j = j0; j <= j1; ++j)
            for (std::size_t i = i0; i <= i1; ++i) sum += map.values[j * map.width + i];
        const float mean = sum / static_cast<float>((i1 - i0 + 1) * (j1 - j0 + 1));
        // Turns opacity into transmission while keeping the floor: a mean of 0 gives 1, 0.5 gives
        // 0.505 and 1 gives 0.01.
        return (1.0f - mean) * 0.99f + 0.01f;
    });
    layer.width = width;
    layer.height = height;
    layer.cell = edge;
    layer.cols = cols;
    layer.rows = rows;
    layer.opacity = 1.0f;
    // No stars are counted on this path, so there is no density to record.
    layer.reference_density = 0.0f;
    layer.from_given_map = true;
    return layer;
}

std::vector<float> cell_light_grid(const LightImage& starless, std::size_t cols, std::size_t rows, double cell) {
    std::vector<float> grid(cols * rows);
    std::vector<CellSpan> column_spans(cols);
    for (std::size_t c = 0; c < cols; ++c) column_spans[c] = cell_span(c, cols, cell, starless.width);
    // Each task writes only the grid rows it was given, so the sums need no lock. Within a grid
    // row the image is read line by line, adding to all the columns' sums as it goes.
    platform::parallel_for(rows, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const CellSpan row_span = cell_span(r, rows, cell, starless.height);
            float* sums = grid.data() + r * cols;
            std::fill(sums, sums + cols, 0.0f);
            for (std::size_t y = row_span.begin; y < row_span.end; ++y) {
                const LightPixel* line = starless.pixels.data() + y * starless.width;
                for (std::size_t c = 0; c < cols; ++c) {
                    float sum = sums[c];
                    for (std::size_t x = column_spans[c].begin; x < column_spans[c].end; ++x)
                        sum += brightness_of(line[x]);
                    sums[c] = sum;
                }
            }
            // Divides by the cell's true pixel count, since the last row and column can be larger
            // than the rest; cell_area gives 1 for an empty cell, which leaves its sum at 0.
            for (std::size_t c = 0; c < cols; ++c) sums[c] /= cell_area(column_spans[c], row_span);
        }
    });
    return grid;
}

void lift_dust_under_planes(std::vector<float>& values, std::size_t cols, std::size_t rows, double cell,
                            std::size_t width, std::size_t height,
                            const std::vector<const PlaneTransmission*>& planes) {
    if (planes.empty()) return;
    static constexpr double fractions[] = {0.125, 0.375, 0.625, 0.875};
    platform::parallel_for(cols * rows, 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            const CellSpan xs = cell_span(index % cols, cols, cell, width);
            const CellSpan ys = cell_span(index / cols, rows, cell, height);
            // Starts at 0, so planes can raise a cell's transmission but not lower it.
            float largest = 0.0f;
            for (const PlaneTransmission* plane : planes) {
                float sum = 0.0f;
                for (const double g : fractions)
                    for (const double f : fractions) {
                        // Sixteen points stand for the cell, four each way at the middles of its
                        // quarters. A span from 16 to 32 is sampled at 18, 22, 26 and 30.
                        const double x = static_cast<double>(xs.begin) + static_cast<double>(xs.end - xs.begin) * f;
                        const double y = static_cast<double>(ys.begin) + static_cast<double>(ys.end - ys.begin) * g;
                        sum += brightness_of(sample_plane_transmission(*plane, x, y));
                    }
                const float opacity = 1.0f - sum / 16.0f;
                if (opacity > largest) largest = opacity;
            }
            // Closes that share of the gap to 1: a value of 0.4 under opacity 0.5 becomes 0.4 +
            // 0.6 * 0.5 = 0.7, and full opacity leaves the dust clear.
            values[index] += (1.0f - values[index]) * largest;
        }
    });
}

FineDustCells fine_dust_cells(const LightImage& starless, const DustLayer& coarse) {
    FineDustCells cells;
    cells.width = starless.width;
    cells.height = starless.height;
    // The refined grid is never coarser than its source. Star-count cells are at least 16 pixels,
    // so 16 is used for them, while a layer from a given map can have 4 and keeps it.
    cells.cell = std::min(coarse.cell, fine_cell);
    cells.cols = cells_along(static_cast<double>(cells.width), cells.cell);
    cells.rows = cells_along(static_cast<double>(cells.height), cells.cell);
    cells.light = cell_light_grid(starless, cells.cols, cells.rows, cells.cell);
    return cells;
}

// Combines two signs of dust per cell, light darker than its surroundings and fewer stars than
// expected, and lets them only lower the coarse value. The coarse layer must describe the same
// image as the cells, because it is sampled at their pixel positions and gives the result its
// width and height.
std::shared_ptr<const DustLayer> build_dust_layer(const FineDustCells& cells, const std::vector<StarPosition>& stars,
                                                  const std::vector<const PlaneTransmission*>& planes,
                                                  const DustLayer& coarse) {
    const std::size_t width = cells.width;
    const std::size_t height = cells.height;
    const double edge = cells.cell;
    const std::size_t cols = cells.cols;
    const std::size_t rows = cells.rows;
    const std::vector<float>& light = cells.light;
    std::vector<float> surroundings = light;
    smooth_cell_grid(surroundings, cols, rows, surroundings_sigma);
    // The darkest cell of the unsmoothed light serves as the zero level for the brightness below.
    float darkest = std::numeric_limits<float>::infinity();
    for (const float value : light)
        if (value < darkest) darkest = value;

    std::vector<float> counts = count_stars_in_cells(stars, width, height, edge, cols, rows);
    smooth_cell_grid(counts, cols, rows, count_sigma);
    // The star count each cell would hold at the reference density. It is smoothed exactly as the
    // counts are, so grid borders and the larger last cells affect both sides of the ratio alike.
    std::vector<float> expected(cols * rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const CellSpan row_span = cell_span(r, rows, edge, height);
        for (std::size_t c = 0; c < cols; ++c)
            expected[r * cols + c] = cell_area(cell_span(c, cols, edge, width), row_span) * coarse.reference_density;
    }
    smooth_cell_grid(expected, cols, rows, count_sigma);

    auto layer = std::make_shared<DustLayer>();
    layer->values.resize(cols * rows);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t index = r * cols + c;
            const float coarse_value = sample_dust_transmission(coarse, (static_cast<double>(c) + 0.5) * edge,
                                                                (static_cast<double>(r) + 0.5) * edge);
            const float around = surroundings[index];
            // How far the cell rises from the darkest level towards its surroundings: light 3
            // among 5 with darkest 1 gives 2 / 4 = 0.5. Where the surroundings stand no more than
            // 5% of their own value above the darkest cell, the contrast is too small to judge and
            // 1 means no dimming.
            const float brightness = around - darkest > 0.05f * around
                                         ? std::clamp((light[index] - darkest) / (around - darkest), 0.0f, 1.0f)
                                         : 1.0f;
            // The tiny lower bound keeps the divisor above 0 when no stars are expected.
            const float seen = std::min(counts[index] / std::max(expected[index], 0x1p-126f), 1.0f);
            // Reaches its full value once half the expected stars are missing: seen 1 gives 0,
            // 0.75 gives 0.5, and 0.5 or less gives 1.
            const float shortfall = std::min(1.0f, std::max(0.0f, 2.0f * (1.0f - seen)));
            // Both signs are needed: a dark cell with all its stars, or a bright one with none,
            // stays at 1. Brightness 0.5 with shortfall 0.5 gives 0.75 before the opacity
            // exponent.
            const float dimming = std::pow(1.0f - (1.0f - brightness) * shortfall, coarse.opacity);
            const float transmission = std::isnan(dimming) ? coarse_value : std::min(coarse_value, dimming);
            // Written so that a NaN fails the comparison and ends at the floor too.
            layer->values[index] = transmission >= 0.01f ? transmission : 0.01f;
        }
    // Has to follow the loop: lifted any earlier, a cell would be pulled down again by the minimum
    // with the coarse value.
    lift_dust_under_planes(layer->values, cols, rows, edge, width, height, planes);
    layer->width = coarse.width;
    layer->height = coarse.height;
    layer->cell = edge;
    layer->cols = cols;
    layer->rows = rows;
    layer->opacity = coarse.opacity;
    layer->reference_density = coarse.reference_density;
    layer->from_given_map = coarse.from_given_map;
    return layer;
}

float sample_dust_transmission(const DustLayer& layer, double x, double y) {
    return dust_transmission_at(layer, x, y);
}

}  // namespace vantu::parallax
