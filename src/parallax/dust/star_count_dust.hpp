#pragma once

// The star-count dust map: where fewer stars behind the background show than in the densest
// tenth of the image, dust hides them. Also the cell geometry and grid smoothing every dust
// grid shares.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

using StarPosition = std::pair<double, double>;

// Pixel bounds [begin, end) of cell `index` of `count` cells of edge `edge` over `extent`
// pixels; the last cell reaches the edge.
struct CellSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};
CellSpan cell_span(std::size_t index, std::size_t count, double edge, std::size_t extent);

// Area of a cell in pixels, 1 for an empty one.
float cell_area(CellSpan columns, CellSpan rows);

// The stars without a distance or strictly beyond the background, in list order.
std::vector<StarPosition> stars_behind_background(const std::vector<MatchedStar>& stars,
                                                  double background_distance_pc);

// None below 500 stars, for an empty image or when the reference density is 0.
std::optional<DustLayer> map_dust_from_star_counts(const std::vector<StarPosition>& stars, std::size_t width,
                                                   std::size_t height, float dust_opacity);

// Separable Gaussian of `sigma` cells; taps outside the grid are left out and the rest
// renormalised.
void smooth_cell_grid(std::vector<float>& values, std::size_t cols, std::size_t rows, double sigma);

// Adds one to the cell under each star inside the image.
std::vector<float> count_stars_in_cells(const std::vector<StarPosition>& stars, std::size_t width,
                                        std::size_t height, double edge, std::size_t cols, std::size_t rows);

}  // namespace vantu::parallax
