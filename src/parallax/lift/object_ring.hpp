#pragma once

// Measuring a catalogued object in the light: the median brightness on a scaled ring of its
// ellipse, and its centre moved onto the light's weighted centroid.

#include <optional>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// The upper median of red + green + blue at the ring's points inside the image; none when
// fewer than a third of them are inside.
std::optional<float> ring_median_brightness(const LightImage& light, const PixelEllipse& ellipse, double scale);

// Up to four centroid passes above the ring level at 3 semi-axes; none when the centre would
// move more than 1.5 × max(a, b, 1) from the catalogued one. Axes and angle stay.
std::optional<PixelEllipse> recentre_object_ellipse(const LightImage& light, const PixelEllipse& ellipse);

// sqrt(u² + v²) of the point in the ellipse's frame, with the axes `a` and `b` as given.
double elliptical_radius(double x, double y, double centre_x, double centre_y, double a, double b, double angle);

// The pixel a point rounds to (halves away from zero); the point must lie inside the image.
const LightPixel& pixel_at(const LightImage& light, double x, double y);

inline bool point_inside_light(const LightImage& light, double x, double y) {
    return x >= 0.0 && y >= 0.0 && x <= static_cast<double>(light.width) - 1.0 &&
           y <= static_cast<double>(light.height) - 1.0;
}

}  // namespace vantu::parallax
