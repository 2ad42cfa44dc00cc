/*
 * Estimates dust from how thinly stars are spread. Stars are counted in square cells, the counts
 * become densities by cell area and are smoothed, and each density is compared with a high
 * reference taken from the same grid to give a transmission from 0.01 to 1. The cell bounds,
 * counting and smoothing are shared with the other dust grids, so the rule that the last cell
 * absorbs the remainder has to stay the same in cell_span and cell_index.
 */
#include "parallax/dust/star_count_dust.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantu::parallax {
namespace {

constexpr std::size_t fewest_stars = 500;
constexpr double stars_per_cell = 30.0;
constexpr double smallest_cell = 16.0;
constexpr double largest_cell = 512.0;
constexpr double density_sigma = 1.5;

// Converting a double outside the range of size_t is undefined, so large values are capped first.
// The negated test sends NaN to 0 along with zero and negative values.
std::size_t truncated_index(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

// The cap puts positions in the stretched remainder into the last cell: with edge 16 and 6 cells,
// position 98 divides to 6 and becomes 5. The count must be at least 1, or count - 1 wraps round.
std::size_t cell_index(double position, double edge, std::size_t count) {
    return std::min(truncated_index(std::floor(position / edge)), count - 1);
}

// One pass of the smoothing along lines of `length` values `stride` apart, `lines` lines.
void smooth_lines(std::vector<float>& values, std::size_t length, std::size_t stride, std::size_t lines,
                  std::size_t line_stride, const std::vector<float>& weights, std::ptrdiff_t radius) {
    // A copy of the line is needed because results overwrite the grid in place, while later taps
    // still need the old values.
    std::vector<float> line(length);
    for (std::size_t l = 0; l < lines; ++l) {
        float* start = values.data() + l * line_stride;
        for (std::size_t i = 0; i < length; ++i) line[i] = start[i * stride];
        for (std::size_t i = 0; i < length; ++i) {
            float sum = 0.0f;
            float weight_sum = 0.0f;
            for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
                const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + k;
                if (j < 0 || j >= static_cast<std::ptrdiff_t>(length)) continue;
                const float w = weights[static_cast<std::size_t>(k + radius)];
                sum += w * line[static_cast<std::size_t>(j)];
                weight_sum += w;
            }
            // The middle tap is always on the line and smooth_cell_grid gives it weight 1, so the
            // divisor cannot be 0.
            start[i * stride] = sum / weight_sum;
        }
    }
}

}  // namespace

CellSpan cell_span(std::size_t index, std::size_t count, double edge, std::size_t extent) {
    // Both bounds come from the same product, so neighbours meet without gap or overlap even for a
    // fractional edge: 20.5 gives 0 to 20, then 20 to 41.
    const std::size_t begin = std::min(extent, truncated_index(static_cast<double>(index) * edge));
    const std::size_t end =
        index + 1 == count ? extent : std::min(extent, truncated_index(static_cast<double>(index + 1) * edge));
    return {begin, end};
}

float cell_area(CellSpan columns, CellSpan rows) {
    const std::size_t area = (columns.end - columns.begin) * (rows.end - rows.begin);
    return area == 0 ? 1.0f : static_cast<float>(area);
}

std::vector<StarPosition> stars_behind_background(const std::vector<MatchedStar>& stars,
                                                  double background_distance_pc) {
    std::vector<StarPosition> behind;
    // A star with no known distance counts as behind; one exactly at the background's distance
    // does not.
    for (const MatchedStar& star : stars)
        if (!star.distance || *star.distance > background_distance_pc) behind.emplace_back(star.x, star.y);
    return behind;
}

void smooth_cell_grid(std::vector<float>& values, std::size_t cols, std::size_t rows, double sigma) {
    // Three sigmas each way: sigma 1.5 gives radius 5 and 11 weights.
    const auto radius = static_cast<std::ptrdiff_t>(std::ceil(3.0 * sigma));
    std::vector<float> weights;
    for (std::ptrdiff_t k = -radius; k <= radius; ++k)
        weights.push_back(static_cast<float>(std::exp(-static_cast<double>(k * k) / (2.0 * sigma * sigma))));
    // First along each row, where neighbours are 1 apart, then down each column, where they are
    // cols apart.
    smooth_lines(values, cols, 1, rows, cols, weights, radius);
    smooth_lines(values, rows, cols, cols, 1, weights, radius);
}

std::vector<float> count_stars_in_cells(const std::vector<StarPosition>& stars, std::size_t width,
                                        std::size_t height, double edge, std::size_t cols, std::size_t rows) {
    std::vector<float> counts(cols * rows, 0.0f);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    for (const auto& [x, y] : stars) {
        // Written as a negated range test so that NaN coordinates are skipped as well.
        if (!(x >= 0.0 && x < w && y >= 0.0 && y < h)) continue;
        counts[cell_index(y, edge, rows) * cols + cell_index(x, edge, cols)] += 1.0f;
    }
    return counts;
}

std::optional<DustLayer> map_dust_from_star_counts(const std::vector<StarPosition>& stars, std::size_t width,
                                                   std::size_t height, float dust_opacity) {
    if (width == 0 || height == 0 || stars.size() < fewest_stars) return std::nullopt;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    // Sized for about 30 stars a cell on average: 2000 stars on 3000 × 2000 pixels give
    // sqrt(90000) = 300, so 10 columns and 6 rows. Few stars make larger cells, up to 512 pixels,
    // and crowded fields stop at 16.
    const double edge =
        std::clamp(std::sqrt(w * h * stars_per_cell / static_cast<double>(stars.size())), smallest_cell, largest_cell);
    const std::size_t cols = std::max<std::size_t>(1, truncated_index(std::floor(w / edge)));
    const std::size_t rows = std::max<std::size_t>(1, truncated_index(std::floor(h / edge)));

    std::vector<float> density = count_stars_in_cells(stars, width, height, edge, cols, rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const CellSpan row_span = cell_span(r, rows, edge, height);
        // Dividing by area keeps the larger last row and column from looking richer in stars than
        // they are.
        for (std::size_t c = 0; c < cols; ++c)
            density[r * cols + c] /= cell_area(cell_span(c, cols, edge, width), row_span);
    }
    smooth_cell_grid(density, cols, rows, density_sigma);

    // nth_element reorders what it works on, so it gets a copy and the densities keep their cell
    // order.
    std::vector<float> order = density;
    // Of 60 cells this picks index 54, the value with nine tenths of the grid at or below it. A
    // single cell gives index 0.
    const std::size_t at = 9 * order.size() / 10;
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(at), order.end());
    const float reference = order[at];
    if (!(reference > 0.0f)) return std::nullopt;

    DustLayer layer;
    layer.values.reserve(density.size());
    // Densities above the reference count as clear. A quarter of the reference gives 0.25 at
    // opacity 1, 0.5 at opacity 0.5 and 1 at opacity 0.
    for (const float d : density)
        layer.values.push_back(std::max(std::pow(std::min(d / reference, 1.0f), dust_opacity), 0.01f));
    layer.width = width;
    layer.height = height;
    layer.cell = edge;
    layer.cols = cols;
    layer.rows = rows;
    layer.opacity = dust_opacity;
    layer.reference_density = reference;
    layer.from_given_map = false;
    return layer;
}

}  // namespace vantu::parallax
