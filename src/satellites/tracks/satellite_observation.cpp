/*
 * Turns satellite positions in TEME into what one observer sees. observer_site supplies the
 * vertical; sky_direction rotates a position to the Earth-fixed frame, subtracts the site and
 * carries the difference to J2000. Both list functions share that step and the loop over
 * propagated instants, so they drop the same instants and their results line up with each other,
 * though not with the frames once an instant is dropped.
 */
#include "satellites/tracks/satellite_observation.hpp"

#include <algorithm>
#include <cmath>

#include "satellites/tracks/earth_rotation.hpp"
#include "satellites/tracks/sunlight_fraction.hpp"

namespace vantu::satellites::tracks {
namespace {

constexpr double b_over_a = 0.9966471893352525;
constexpr double ep2_b = 42841.31151331366;
constexpr double e2_a = 42697.672707180056;

// The J2000 direction from the observer, with the ITRF offset it was taken from.
struct SkyDirection {
    Vector3 offset{};
    double range = 0.0;
    double ra_deg = 0.0;
    double dec_deg = 0.0;
};

std::optional<SkyDirection> sky_direction(const Vector3& r, const InstantFrame& frame, const ObserverSite& site) {
    SkyDirection direction;
    direction.offset = frame.earth_fixed * r - site.itrf;
    const Vector3& d = direction.offset;
    direction.range = norm(d);
    // The negated test also catches NaN, and a zero range would leave no direction to divide by.
    if (!(direction.range > 0.0) || !std::isfinite(direction.range)) return std::nullopt;
    // Polar motion stays in d here; its effect is below an arcsecond.
    const Vector3 v = transposed_times(frame.sky, d);
    double ra = std::fmod(std::atan2(v[1], v[0]) * degrees_per_radian, 360.0);
    if (ra < 0.0) ra += 360.0;
    if (ra == 360.0) ra = 0.0;  // a tiny negative angle rounds up to 360
    direction.ra_deg = ra;
    // Rounding can push the ratio just past 1, where asin would return NaN.
    direction.dec_deg = std::asin(std::clamp(v[2] / direction.range, -1.0, 1.0)) * degrees_per_radian;
    return direction;
}

// Calls f with the position and frame of each instant that propagated without error.
template <class F>
void for_each_propagated(const toolkit::Sgp4Propagation& propagation, std::span<const InstantFrame> frames, F&& f) {
    // The propagation must hold an error code and three coordinates for each frame; instant i
    // starts at element 3·i, so instant 2 reads elements 6 to 8.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (propagation.error[i] != 0) continue;
        const double* p = &propagation.position_m[3 * i];
        f(Vector3{p[0], p[1], p[2]}, frames[i]);
    }
}

}  // namespace

ObserverSite observer_site(const Vector3& o) {
    // Two Bowring iterations for the geodetic latitude.
    const double p = std::hypot(o[0], o[1]);
    // Starts from the reduced latitude of the position itself; atan2 takes a zero p at the poles
    // without a division.
    double beta = std::atan2(o[2], p * b_over_a);
    double phi = 0.0;
    for (int iteration = 0; iteration < 2; ++iteration) {
        // The second pass turns the geodetic latitude back into a reduced one by tan β = (b/a)·tan
        // φ.
        if (iteration > 0) beta = std::atan2(b_over_a * std::sin(phi), std::cos(phi));
        const double sb = std::sin(beta), cb = std::cos(beta);
        phi = std::atan2(o[2] + ep2_b * sb * sb * sb, p - e2_a * cb * cb * cb);
    }
    const double lambda = std::atan2(o[1], o[0]);
    // Unit outward normal of the ellipsoid, not the line from Earth's center: the two differ away
    // from the equator and the poles.
    return {o, {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)}};
}

std::optional<ObservationSample> observe_satellite_sample(const Vector3& r, const InstantFrame& frame,
                                                          const ObserverSite& site, const core::Wcs& wcs,
                                                          double elevation_floor_deg) {
    const auto direction = sky_direction(r, frame, site);
    if (!direction) return std::nullopt;

    ObservationSample sample;
    sample.time_unix = frame.utc_unix;
    // The part of the line of sight along the vertical is the sine of the elevation: 500 km along
    // it in a 1000 km range is 30 degrees.
    sample.elevation_deg =
        std::asin(std::clamp(dot(site.up, direction->offset) / direction->range, -1.0, 1.0)) * degrees_per_radian;
    sample.ra_deg = direction->ra_deg;
    sample.dec_deg = direction->dec_deg;
    sample.range_km = direction->range / 1000.0;
    // Shadow depends on the geocentric position, so r is used and not the offset; the two
    // rotations bring it to J2000, where sun_j2000 is given.
    const Vector3 q = transposed_times(frame.sky, frame.sidereal * r);
    sample.sunlight_fraction = sunlight_fraction(q, frame.sun_j2000);
    // Below the floor the sample is still returned, with has_pixel false and x and y left at zero.
    if (sample.elevation_deg >= elevation_floor_deg) {
        if (const auto pixel = core::wcs_world_to_pixel(wcs, sample.ra_deg, sample.dec_deg)) {
            sample.has_pixel = true;
            sample.x = pixel->x;
            sample.y = pixel->y;
        }
    }
    return sample;
}

std::vector<ObservationSample> observe_satellite_samples(const toolkit::Sgp4Propagation& propagation,
                                                         std::span<const InstantFrame> frames,
                                                         const ObserverSite& site, const core::Wcs& wcs,
                                                         double elevation_floor_deg) {
    std::vector<ObservationSample> samples;
    samples.reserve(frames.size());
    for_each_propagated(propagation, frames, [&](const Vector3& r, const InstantFrame& frame) {
        if (auto sample = observe_satellite_sample(r, frame, site, wcs, elevation_floor_deg)) samples.push_back(*sample);
    });
    return samples;
}

std::vector<std::optional<core::PixelPosition>> satellite_pixels(const toolkit::Sgp4Propagation& propagation,
                                                                 std::span<const InstantFrame> frames,
                                                                 const ObserverSite& site, const core::Wcs& wcs) {
    std::vector<std::optional<core::PixelPosition>> pixels;
    pixels.reserve(frames.size());
    for_each_propagated(propagation, frames, [&](const Vector3& r, const InstantFrame& frame) {
        if (const auto direction = sky_direction(r, frame, site))
            pixels.push_back(core::wcs_world_to_pixel(wcs, direction->ra_deg, direction->dec_deg));
    });
    return pixels;
}

}  // namespace vantu::satellites::tracks
