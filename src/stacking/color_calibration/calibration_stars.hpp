#pragma once

// Gaia rows placed on the image: proper motion carried to the observation epoch, projection
// through the image's WCS, the in-image test, colour usability, the magnitude limit of the
// measured set and the isolation test the measuring steps apply at several radii.

#include <optional>
#include <span>
#include <vector>

#include "core/wcs/wcs.hpp"

namespace vantu::stacking {

// One Gaia DR3 row as colour calibration reads it.
struct GaiaColorRow {
    std::optional<double> pmra;  // mas/yr, times cos(dec)
    std::optional<double> pmdec;
    std::optional<float> bp_rp;
    std::optional<float> ruwe;
    double ra = 0.0;  // degrees at J2016.0
    double dec = 0.0;
    float g = 0.0f;
};

// A Gaia star inside the image, in row order.
struct CalibrationStar {
    bool usable = false;  // known finite colour and RUWE absent or below 1.4
    float bp_rp = 0.0f;   // meaningful only when usable
    double x = 0.0;       // 0-indexed pixel, rows are y
    double y = 0.0;
    float g = 0.0f;
};

// The sky position of a row moved along its proper motion by `years` (0: only re-normalised).
core::SkyPosition propagate_proper_motion(const GaiaColorRow& row, double years);

// The rows whose moved position projects into 0 <= x < width and 0 <= y < height.
std::vector<CalibrationStar> project_calibration_stars(std::span<const GaiaColorRow> rows, const core::Wcs& wcs,
                                                       std::size_t width, std::size_t height, double years);

// The largest finite G of the stars minus 2, or the lowest finite float without one.
float default_magnitude_limit(std::span<const CalibrationStar> stars);

// Copies, in input order, of the stars without a disturbing neighbour: another star closer
// than `radius` pixels that is not 3 or more magnitudes fainter. Runs on the pool.
std::vector<CalibrationStar> select_isolated_stars(std::span<const CalibrationStar> stars, double radius);

}  // namespace vantu::stacking
