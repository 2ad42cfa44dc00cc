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

}  // namespace

ObserverSite observer_site(const Vector3& o) {
    // Two Bowring iterations for the geodetic latitude.
    const double p = std::hypot(o[0], o[1]);
    double beta = std::atan2(o[2], p * b_over_a);
    double phi = 0.0;
    for (int iteration = 0; iteration < 2; ++iteration) {
        if (iteration > 0) beta = std::atan2(b_over_a * std::sin(phi), std::cos(phi));
        const double sb = std::sin(beta), cb = std::cos(beta);
        phi = std::atan2(o[2] + ep2_b * sb * sb * sb, p - e2_a * cb * cb * cb);
    }
    const double lambda = std::atan2(o[1], o[0]);
    return {o, {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)}};
}

std::optional<ObservationSample> observe_satellite_sample(const Vector3& r, const InstantFrame& frame,
                                                          const ObserverSite& site, const core::Wcs& wcs,
                                                          double elevation_floor_deg) {
    const Vector3 d = frame.earth_fixed * r - site.itrf;
    const double range = norm(d);
    if (!(range > 0.0) || !std::isfinite(range)) return std::nullopt;

    ObservationSample sample;
    sample.time_unix = frame.utc_unix;
    sample.elevation_deg = std::asin(std::clamp(dot(site.up, d) / range, -1.0, 1.0)) * degrees_per_radian;
    // Polar motion stays in d here; its effect is below an arcsecond.
    const Vector3 v = transposed_times(frame.sky, d);
    double ra = std::fmod(std::atan2(v[1], v[0]) * degrees_per_radian, 360.0);
    if (ra < 0.0) ra += 360.0;
    if (ra == 360.0) ra = 0.0;  // a tiny negative angle rounds up to 360
    sample.ra_deg = ra;
    sample.dec_deg = std::asin(std::clamp(v[2] / range, -1.0, 1.0)) * degrees_per_radian;
    sample.range_km = range / 1000.0;
    const Vector3 q = transposed_times(frame.sky, frame.sidereal * r);
    sample.sunlight_fraction = sunlight_fraction(q, frame.sun_j2000);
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
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (propagation.error[i] != 0) continue;
        const double* p = &propagation.position_m[3 * i];
        if (auto sample = observe_satellite_sample({p[0], p[1], p[2]}, frames[i], site, wcs, elevation_floor_deg))
            samples.push_back(*sample);
    }
    return samples;
}

}  // namespace vantu::satellites::tracks
