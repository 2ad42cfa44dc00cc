/*
 * Turns rectangles of image pixels into circles on the sky for catalogue queries. The centre and
 * the four corners of a box go through the WCS, and the farthest corner sets the radius. The whole
 * image is one such box, while the grid cuts it into equal cells handled the same way, so
 * neighbouring cones overlap and one star can lie in several.
 */
#include "parallax/field/sky_cones.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/angle_units.hpp"

namespace vantu::parallax {
namespace {

constexpr double cone_margin = 1.02;
constexpr double largest_cell_deg = 1.6;

// The cone about the centre of the box reaching every corner, with the margin.
SkyCone box_cone(const core::Wcs& wcs, double x0, double y0, double box_width, double box_height) {
    const core::SkyPosition centre = core::wcs_pixel_to_world(wcs, x0 + box_width * 0.5, y0 + box_height * 0.5);
    const std::array<std::array<double, 2>, 4> corners{
        {{x0, y0}, {x0 + box_width, y0}, {x0, y0 + box_height}, {x0 + box_width, y0 + box_height}}};
    double farthest = 0.0;
    for (const auto& [x, y] : corners) {
        const core::SkyPosition corner = core::wcs_pixel_to_world(wcs, x, y);
        farthest = std::max(farthest, haversine_degrees(corner.ra, corner.dec, centre.ra, centre.dec));
    }
    return {centre.ra, centre.dec, cone_margin * farthest};
}

}  // namespace

// Keeps its precision at very small angles. Right ascension needs no wrapping, since the squared
// sine of the half difference repeats every 360 degrees: 359.9 and 0.1 count as 0.2 apart.
double haversine_degrees(double ra_deg, double dec_deg, double ra0_deg, double dec0_deg) {
    const double dec = base::radians(dec_deg);
    const double dec0 = base::radians(dec0_deg);
    const double half_dec = std::sin((dec - dec0) / 2.0);
    const double half_ra = std::sin((base::radians(ra_deg) - base::radians(ra0_deg)) / 2.0);
    return base::degrees(
        2.0 * std::asin(std::sqrt(half_dec * half_dec + std::cos(dec0) * std::cos(dec) * half_ra * half_ra)));
}

SkyCone image_sky_cone(const core::Wcs& wcs, std::size_t width, std::size_t height) {
    return box_cone(wcs, 0.0, 0.0, static_cast<double>(width), static_cast<double>(height));
}

std::vector<SkyCone> field_cone_grid(const core::Wcs& wcs, std::size_t width, std::size_t height) {
    // Mean degrees per pixel from the determinant of the CD matrix, which is negative for one of
    // the two image parities, hence the absolute value.
    const double scale_deg = std::sqrt(std::fabs(wcs.cd[0] * wcs.cd[3] - wcs.cd[2] * wcs.cd[1]));
    // At 1 arcsecond per pixel a cell may span 5760 pixels, so a 6000 by 4000 image gets two
    // columns of 3000 and one row of 4000.
    const double cell = std::max(largest_cell_deg / scale_deg, 1.0);
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const std::size_t columns = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(w / cell)), 1);
    const std::size_t rows = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(h / cell)), 1);
    const double cell_width = w / static_cast<double>(columns);
    const double cell_height = h / static_cast<double>(rows);
    std::vector<SkyCone> cones;
    cones.reserve(columns * rows);
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < columns; ++i)
            cones.push_back(box_cone(wcs, static_cast<double>(i) * cell_width, static_cast<double>(j) * cell_height,
                                     cell_width, cell_height));
    return cones;
}

}  // namespace vantu::parallax
