/*
 * Compares the angular radii of the Sun and Earth, a_s and a_e, with the angle delta between their
 * centers as seen from the satellite, and picks one of four cases: discs apart, Sun covered, Earth
 * inside the Sun's disc, or partial overlap.
 */
#include "satellites/tracks/sunlight_fraction.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantu::satellites::tracks {

double sunlight_fraction(const Vector3& satellite, const Vector3& sun) {
    const Vector3 to_sun = sun - satellite;
    const double sun_distance = norm(to_sun);
    if (sun_distance == 0.0) return 1.0;
    const double earth_distance = norm(satellite);
    const double a_s = std::asin(std::min(695700000.0 / sun_distance, 1.0));
    const double a_e = std::asin(std::min(6378137.0 / earth_distance, 1.0));
    const double delta =
        std::acos(std::clamp(-dot(satellite, to_sun) / (earth_distance * sun_distance), -1.0, 1.0));

    double fraction = 0.0;
    if (delta >= a_s + a_e) {
        fraction = 1.0;
    } else if (delta <= a_e - a_s) {
        fraction = 0.0;
    } else if (delta <= a_s - a_e) {
        // An Earth disc half as wide as the Sun's hides a quarter of it, leaving 0.75.
        fraction = 1.0 - a_e * a_e / (a_s * a_s);
    } else {
        // x runs from the Sun's center to the chord joining the two crossing points and y is half
        // that chord; the overlap is two sectors less the kite of area delta·y.
        const double x = (delta * delta + a_s * a_s - a_e * a_e) / (2.0 * delta);
        const double y = std::sqrt(std::max(a_s * a_s - x * x, 0.0));
        const double overlap = a_s * a_s * std::acos(std::clamp(x / a_s, -1.0, 1.0)) +
                               a_e * a_e * std::acos(std::clamp((delta - x) / a_e, -1.0, 1.0)) - delta * y;
        fraction = std::clamp(1.0 - overlap / (std::numbers::pi * a_s * a_s), 0.0, 1.0);
    }
    return std::clamp(fraction, 0.0, 1.0);
}

}  // namespace vantu::satellites::tracks
