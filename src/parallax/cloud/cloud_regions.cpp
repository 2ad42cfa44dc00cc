/*
 * Turns a star-count dust map into dust regions and sorts the field's stars for the distance
 * estimate of each. Segmentation labels connected dusty cells, marks a dense core in each region
 * and flags the clear cells; catalogue rows become stars with pixel positions and parsecs; the
 * collector then uses the cell flags to split those stars into one list per core and one shared
 * clear-sky list. The estimate needs stars collected from the same regions, since it looks them up
 * by region number.
 */
#include "parallax/cloud/cloud_regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imgproc/connected_components.hpp"
#include "parallax/dust/star_count_dust.hpp"

namespace vantu::parallax {
namespace {

// Cells between this and clear_sky belong to no region and to no reference: a star on a cell of
// 0.8 is counted on neither side.
constexpr float dusty = 0.7f;
constexpr float clear_sky = 0.9f;
constexpr float thinnest_core = 0.3f;
constexpr double least_parallax_over_error = 5.0;

// Positions past the last regular cell fall into it: with cell 16 and count 4, position 70 gives 4
// and is held to 3. The count must be at least 1, or count - 1 wraps around.
std::size_t grid_index(double position, double cell, std::size_t count) {
    return std::min(base::saturating_cast<std::size_t>(position / cell), count - 1);
}

std::optional<double> gaia_distance(const sources::GaiaDistanceStar& row) {
    if (row.r_med_geo) return *row.r_med_geo;
    // A parallax in milliarcseconds gives parsecs as 1000 / parallax: 2.0 with error 0.3 passes
    // (2.0 >= 1.5) and gives 500. The positive test keeps zero out of the division even when the
    // error is zero.
    if (row.parallax && row.parallax_error && *row.parallax > 0.0 &&
        *row.parallax >= least_parallax_over_error * *row.parallax_error)
        return 1000.0 / *row.parallax;
    return std::nullopt;
}

}  // namespace

std::size_t CloudRegions::cell_at(double x, double y) const {
    return grid_index(y, cell, rows) * cols + grid_index(x, cell, cols);
}

CloudRegions segment_dust_clouds(const DustLayer& map) {
    CloudRegions regions;
    regions.width = map.width;
    regions.height = map.height;
    regions.cell = map.cell;
    regions.cols = map.cols;
    regions.rows = map.rows;
    const std::size_t count = map.cols * map.rows;
    regions.labels.assign(count, -1);
    regions.core.assign(count, 0);
    regions.clear.resize(count);
    regions.cells.resize(count);

    std::vector<std::uint8_t> dusty_cells(count);
    for (std::size_t i = 0; i < count; ++i) {
        dusty_cells[i] = map.values[i] <= dusty;
        regions.clear[i] = map.values[i] >= clear_sky;
    }
    const auto components = imgproc::connected_components_8(dusty_cells, map.cols, map.rows);
    regions.region_count = components.size();
    for (std::size_t r = 0; r < components.size(); ++r) {
        float thinnest = std::numeric_limits<float>::infinity();
        for (const std::uint64_t cell : components[r].pixels) {
            regions.labels[cell] = static_cast<std::int64_t>(r);
            thinnest = std::min(thinnest, map.values[cell]);
        }
        // The limit lies halfway between the region's thinnest value and the dusty threshold, so a
        // thinnest of 0.5 gives 0.6. The thinnest value is itself at most that threshold, so its
        // cell passes and no region is left without a core.
        const float core_limit = std::max((thinnest + dusty) * 0.5f, thinnest_core);
        for (const std::uint64_t cell : components[r].pixels) regions.core[cell] = map.values[cell] <= core_limit;
    }
    for (std::size_t row = 0; row < map.rows; ++row) {
        const CellSpan rows_span = cell_span(row, map.rows, map.cell, map.height);
        for (std::size_t column = 0; column < map.cols; ++column) {
            const CellSpan columns_span = cell_span(column, map.cols, map.cell, map.width);
            regions.cells[row * map.cols + column] = {columns_span.begin, rows_span.begin, columns_span.end,
                                                      rows_span.end};
        }
    }
    return regions;
}

std::vector<StarWithDistance> stars_with_distance(const std::vector<sources::GaiaDistanceStar>& rows,
                                                  const core::Wcs& wcs, std::size_t width, std::size_t height) {
    std::vector<StarWithDistance> stars;
    for (const sources::GaiaDistanceStar& row : rows) {
        const std::optional<double> distance = gaia_distance(row);
        if (!distance) continue;
        const auto pixel = core::wcs_world_to_pixel(wcs, row.ra, row.dec);
        // The negated form also rejects NaN positions, which would pass a test for being outside.
        if (!pixel || !(pixel->x >= 0.0 && pixel->y >= 0.0 && pixel->x < static_cast<double>(width) &&
                        pixel->y < static_cast<double>(height)))
            continue;
        stars.push_back({pixel->x, pixel->y, *distance});
    }
    return stars;
}

RegionStars collect_region_stars(const CloudRegions& regions, const std::vector<StarWithDistance>& stars) {
    RegionStars sorted;
    sorted.cores.resize(regions.region_count);
    for (const StarWithDistance& star : stars) {
        if (!(star.x >= 0.0 && star.y >= 0.0 && star.x < static_cast<double>(regions.width) &&
              star.y < static_cast<double>(regions.height)))
            continue;
        const std::size_t cell = regions.cell_at(star.x, star.y);
        // Core flags are set only on cells of a component, so the label here is a region number
        // and not -1. Stars on dusty cells outside a core are dropped.
        if (regions.core[cell])
            sorted.cores[static_cast<std::size_t>(regions.labels[cell])].push_back(star.distance);
        else if (regions.clear[cell])
            sorted.clear.push_back(star.distance);
    }
    // Clear cells without stars count too, otherwise the reference density would come out too
    // high.
    for (std::size_t cell = 0; cell < regions.clear.size(); ++cell)
        if (regions.clear[cell]) sorted.clear_area += static_cast<double>(regions.cell_area(cell));
    return sorted;
}

std::optional<StarCountDistance> region_star_count_distance(const CloudRegions& regions, std::size_t region,
                                                            const RegionStars& stars) {
    // The area ratio makes star counts comparable as densities: 9000 clear pixels over a core of
    // 1000 give 9, so one core star stands for nine reference stars.
    double core_area = 0.0;
    for (std::size_t cell = 0; cell < regions.labels.size(); ++cell)
        if (regions.core[cell] && regions.labels[cell] == static_cast<std::int64_t>(region))
            core_area += static_cast<double>(regions.cell_area(cell));
    return cloud_distance_from_star_counts(stars.cores[region], stars.clear, stars.clear_area / core_area);
}

}  // namespace vantu::parallax
