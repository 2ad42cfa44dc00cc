#pragma once

// Dust-cloud regions of the star-count dust map (connected patches of dusty cells, each with a
// dense core) and the field's stars with distances sorted into the cores and the clear sky.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "parallax/cloud/star_count_distance.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "parallax/scene/scene.hpp"
#include "sources/gaia_distance_csv.hpp"

namespace vantu::parallax {

struct CloudRegions {
    std::vector<std::int64_t> labels;  // per cell: its region, -1 for none
    std::vector<PixelBox> cells;       // per cell: its pixels; the last column and row reach the edge
    std::vector<std::uint8_t> clear;   // per cell: transmission at least 0.9
    std::vector<std::uint8_t> core;    // per cell: in its region's core
    std::size_t width = 0;             // the image, pixels
    std::size_t height = 0;
    double cell = 0.0;
    std::size_t cols = 0;
    std::size_t rows = 0;
    std::size_t region_count = 0;

    // The cell under (x, y), which must lie inside the image.
    std::size_t cell_at(double x, double y) const;
    std::size_t cell_area(std::size_t index) const { return cells[index].width() * cells[index].height(); }
};

// Regions of cells transmitting at most 0.7, 8-connected, numbered in raster order of their
// first cell.
CloudRegions segment_dust_clouds(const DustLayer& map);

struct StarWithDistance {
    double x = 0.0;
    double y = 0.0;
    double distance = 0.0;  // parsecs
};

// The Gaia rows with a distance (`r_med_geo`, else a parallax of at least five times its
// error) that project inside the image, in row order.
std::vector<StarWithDistance> stars_with_distance(const std::vector<sources::GaiaDistanceStar>& rows,
                                                  const core::Wcs& wcs, std::size_t width, std::size_t height);

struct RegionStars {
    std::vector<std::vector<double>> cores;  // per region: distances of the stars on its core
    std::vector<double> clear;               // distances of the stars on clear cells
    double clear_area = 0.0;                 // pixels
};
RegionStars collect_region_stars(const CloudRegions& regions, const std::vector<StarWithDistance>& stars);

// The estimate for one region's core against the clear sky.
std::optional<StarCountDistance> region_star_count_distance(const CloudRegions& regions, std::size_t region,
                                                            const RegionStars& stars);

}  // namespace vantu::parallax
