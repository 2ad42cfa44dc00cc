#pragma once

// Aperture photometry of catalogue stars in an interleaved three-channel image: centroid
// refinement, background-subtracted aperture sums with saturation, plateau and signal tests,
// and the measured set of a calibration run. Nothing here writes to the image.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "stacking/color_calibration/calibration_stars.hpp"
#include "stacking/color_calibration/color_image.hpp"

namespace vantu::stacking {

struct ApertureSpec {
    double radius;
    double annulus_inner;
    double annulus_outer;
    double psf_sigma;
};

// (N, N + 3, max(N, 5) + N + 3, psf_sigma).
ApertureSpec aperture_spec(double radius, double psf_sigma);

// Per channel, the largest finite sample (the lowest finite float for a channel without one).
using SaturationLevels = std::array<float, 3>;
// A sample at or above this share of its channel's maximum counts as saturated.
inline constexpr float saturation_share = 0.85f;
SaturationLevels channel_saturation_levels(ColorImage image);

struct PixelPoint {
    double x;
    double y;
};

// The pixels floor(c - half) .. ceil(c + half) on both axes, inclusive; none unless the box
// lies inside the image.
struct PixelBox {
    std::size_t x0, y0, x1, y1;
};
std::optional<PixelBox> pixel_box(ColorImage image, PixelPoint centre, double half);

// sqrt(dx² + dy²) from a pixel centre to a point.
double pixel_distance(double x, double y, PixelPoint centre);

// (R + G + B) / 3 of a pixel, in single precision.
float channel_mean(ColorImage image, std::size_t x, std::size_t y);

// Two rounds of background-subtracted centroiding within `radius`; none when a box leaves
// the image, a sample is missing, no light is found, or the result wanders farther than
// `radius` from the start.
std::optional<PixelPoint> refine_star_centroid(ColorImage image, PixelPoint start, double radius);

// Sky-subtracted aperture sums in R, G and B at a position.
std::optional<std::array<double, 3>> measure_aperture_photometry(ColorImage image, PixelPoint at,
                                                                 const ApertureSpec& spec,
                                                                 const SaturationLevels& saturation);

struct MeasuredColorStar {
    double x;  // refined position
    double y;
    std::array<double, 3> flux;  // R, G, B
    float g;
    float bp_rp;
    bool in_red_fit = false;
    bool in_blue_fit = false;
};

// The usable stars of `isolated` with a finite G no fainter than `magnitude_limit` that
// measure cleanly, in input order; measured in parallel.
std::vector<MeasuredColorStar> measure_calibration_stars(std::span<const CalibrationStar> isolated,
                                                         ColorImage image, const ApertureSpec& spec,
                                                         const SaturationLevels& saturation, float magnitude_limit);

}  // namespace vantu::stacking
