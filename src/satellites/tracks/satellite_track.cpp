/*
 * Reduces the samples and clipped segments of one crossing to a track with its maxima. Rates come
 * from neighbouring samples only, so a crossing with fewer than two leaves both rates empty.
 * Everything is measured before the sample and segment vectors are moved into the result.
 */
#include "satellites/tracks/satellite_track.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "satellites/tracks/earth_rotation.hpp"

namespace vantu::satellites::tracks {
namespace {

// Haversine formula, which stays accurate for the small angles between neighbouring samples.
double separation_arcsec(const ObservationSample& a, const ObservationSample& b) {
    const double dec0 = a.dec_deg * radians_per_degree, dec1 = b.dec_deg * radians_per_degree;
    // No wrap at 0/360 is needed: from 359.9 to 0.1 the half difference is −179.9 degrees, whose
    // squared sine equals that of 0.1.
    const double half_dra = (b.ra_deg - a.ra_deg) * radians_per_degree * 0.5;
    const double half_ddec = (dec1 - dec0) * 0.5;
    const double h = std::sin(half_ddec) * std::sin(half_ddec) +
                     std::cos(dec0) * std::cos(dec1) * std::sin(half_dra) * std::sin(half_dra);
    return 2.0 * std::asin(std::min(1.0, std::sqrt(h))) * degrees_per_radian * 3600.0;
}

void keep_larger(std::optional<double>& best, double value) {
    if (!best || value > *best) best = value;
}

}  // namespace

double max_elevation_deg(const std::vector<ObservationSample>& samples) {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& sample : samples)
        if (sample.elevation_deg > best) best = sample.elevation_deg;
    return best;
}

SatelliteTrack summarise_crossing(Crossing crossing) {
    SatelliteTrack track;
    // The label must be built before the name and cospar_id are moved out of the identity.
    track.label = crossing_label(crossing.identity);
    track.name = std::move(crossing.identity.name);
    track.norad_id = crossing.identity.norad_id;
    track.cospar_id = std::move(crossing.identity.cospar_id);
    track.source = std::move(crossing.source);
    track.element_epoch_unix = crossing.element_epoch_unix;
    track.element_age_s = crossing.element_age_s;
    track.sample_interval_s = crossing.sample_interval_s;
    track.max_elevation_deg = max_elevation_deg(crossing.samples);
    for (const auto& sample : crossing.samples)
        track.max_sunlight_fraction = std::max(track.max_sunlight_fraction, sample.sunlight_fraction);
    const auto& samples = crossing.samples;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const double dt = samples[k].time_unix - samples[k - 1].time_unix;
        // Equal, backward or NaN times give no usable rate.
        if (!(dt > 0.0)) continue;
        keep_larger(track.max_apparent_rate_arcsec_per_s, separation_arcsec(samples[k - 1], samples[k]) / dt);
        // Both ends need a pixel, since x and y mean nothing in a sample without one.
        if (samples[k - 1].has_pixel && samples[k].has_pixel)
            keep_larger(track.max_pixel_rate_px_per_s,
                        std::hypot(samples[k].x - samples[k - 1].x, samples[k].y - samples[k - 1].y) / dt);
    }
    for (const auto& s : crossing.segments) track.clipped_length_px += std::hypot(s[2] - s[0], s[3] - s[1]);
    track.samples = std::move(crossing.samples);
    track.clipped_segments = std::move(crossing.segments);
    return track;
}

}  // namespace vantu::satellites::tracks
