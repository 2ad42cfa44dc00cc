/*
 * Turns Gaia rows into pixel positions and picks out the stars whose light no neighbour disturbs.
 * A row is carried along its proper motion, projected through the WCS and kept when it lands in
 * the image; an unusable colour is flagged, not dropped. The faintest finite G among the stars
 * gives the default magnitude limit. The isolation test sorts the stars into a grid and compares
 * each with those in the nine cells around it, so it needs the full projected list: a star removed
 * beforehand could no longer disturb its neighbours.
 */
#include "stacking/color_calibration/calibration_stars.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "base/angle_units.hpp"
#include "base/saturating_cast.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/color_calibration/grid_key.hpp"

namespace vantu::stacking {
namespace {

constexpr float ruwe_limit = 1.4f;

// A missing RUWE passes, but a NaN one fails the comparison, as does exactly 1.4.
bool colour_usable(const GaiaColorRow& row) {
    if (!row.bp_rp || !std::isfinite(*row.bp_rp)) return false;
    return !row.ruwe || *row.ruwe < ruwe_limit;
}

GridKey cell_of(double x, double y, double cell) {
    return {base::saturating_cast<std::int64_t>(std::floor(x / cell)),
            base::saturating_cast<std::int64_t>(std::floor(y / cell))};
}

}  // namespace

core::SkyPosition propagate_proper_motion(const GaiaColorRow& row, double years) {
    // Milliarcseconds per year to radians over the span: 1000 mas/yr for 10 years is 10
    // arcseconds, about 4.85e-5.
    const double k = years / 3600000.0 * std::numbers::pi / 180.0;
    // The rate already contains cos(dec), so it scales the unit east vector directly and no
    // division blows up near the poles.
    const double mu_ra = row.pmra.value_or(0.0) * k;
    const double mu_dec = row.pmdec.value_or(0.0) * k;
    const double alpha = base::radians(row.ra), delta = base::radians(row.dec);
    const double sa = std::sin(alpha), ca = std::cos(alpha), sd = std::sin(delta), cd = std::cos(delta);
    // The unit vector moved along the local east and north directions.
    double x = cd * ca - mu_ra * sa - mu_dec * sd * ca;
    double y = cd * sa + mu_ra * ca - mu_dec * sd * sa;
    double z = sd + mu_dec * cd;
    // The tangent step lengthens the vector; without this division z could pass 1 near a pole and
    // asin would give NaN.
    const double norm = std::sqrt(x * x + y * y + z * z);
    x /= norm;
    y /= norm;
    z /= norm;
    // atan2 answers in -180 to 180 degrees, so -10 becomes 350 below.
    double ra = std::fmod(base::degrees(std::atan2(y, x)), 360.0);
    if (ra < 0.0) ra += 360.0;
    return {ra, base::degrees(std::asin(z))};
}

std::vector<CalibrationStar> project_calibration_stars(std::span<const GaiaColorRow> rows, const core::Wcs& wcs,
                                                       std::size_t width, std::size_t height, double years) {
    std::vector<CalibrationStar> stars;
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    for (const GaiaColorRow& row : rows) {
        const core::SkyPosition moved = propagate_proper_motion(row, years);
        const auto pixel = core::wcs_world_to_pixel(wcs, moved.ra, moved.dec);
        if (!pixel) continue;
        // Written so that a NaN coordinate fails.
        if (!(pixel->x >= 0.0 && pixel->x < w && pixel->y >= 0.0 && pixel->y < h)) continue;
        // Stars without a usable colour stay in the list because they still disturb neighbours and
        // count towards the magnitude limit.
        const bool usable = colour_usable(row);
        stars.push_back({usable, row.bp_rp.value_or(0.0f), pixel->x, pixel->y, row.g});
    }
    return stars;
}

float default_magnitude_limit(std::span<const CalibrationStar> stars) {
    constexpr float lowest = std::numeric_limits<float>::lowest();
    float faintest = lowest;
    // An infinite G would switch the limit off. Without a finite G, lowest - 2 rounds to lowest.
    for (const CalibrationStar& star : stars)
        if (std::isfinite(star.g)) faintest = std::max(faintest, star.g);
    return faintest - 2.0f;
}

std::vector<CalibrationStar> select_isolated_stars(std::span<const CalibrationStar> stars, double radius) {
    // A cell is at least as wide as the radius, so a disturbing star is at most one cell away. The
    // minimum of 1 keeps a zero radius from dividing by zero.
    const double cell = std::max(radius, 1.0);
    std::unordered_map<GridKey, std::vector<std::size_t>, GridKeyHash> cells;
    cells.reserve(stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i) cells[cell_of(stars[i].x, stars[i].y, cell)].push_back(i);

    const auto isolated = platform::parallel_map<char>(stars.size(), 64, [&](std::size_t i) -> char {
        const CalibrationStar& star = stars[i];
        const GridKey home = cell_of(star.x, star.y, cell);
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                // Looked up with find because the tasks share the map, and operator[] would insert
                // absent cells.
                const auto found = cells.find({base::saturating_add(home.x, dx), base::saturating_add(home.y, dy)});
                if (found == cells.end()) continue;
                for (const std::size_t j : found->second) {
                    if (j == i) continue;
                    // The test is one-sided: with G 12 and 15 close together, the brighter star
                    // stays and the fainter one is dropped.
                    const CalibrationStar& other = stars[j];
                    // Neighbours 3 or more magnitudes fainter never disturb.
                    if (star.g + 3.0f > other.g && std::hypot(other.x - star.x, other.y - star.y) < radius) return 0;
                }
            }
        }
        return 1;
    });
    std::vector<CalibrationStar> kept;
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (isolated[i]) kept.push_back(stars[i]);
    return kept;
}

}  // namespace vantu::stacking
