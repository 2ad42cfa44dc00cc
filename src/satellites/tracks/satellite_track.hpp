#pragma once

// A predicted crossing of the image, with its summary maxima, and the result of one search.
// A prediction from orbital elements, never a detection in the pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "satellites/tracks/crossing_identity.hpp"
#include "satellites/tracks/satellite_observation.hpp"

namespace vantu::satellites::tracks {

using PixelSegment = std::array<double, 4>;  // x0, y0, x1, y1

// What the search keeps of a crossing before its summary is drawn.
struct Crossing {
    CrossingIdentity identity;
    std::string source;
    std::vector<ObservationSample> samples;
    std::vector<PixelSegment> segments;
    double element_epoch_unix = 0.0;
    double element_age_s = 0.0;
    double sample_interval_s = 0.0;
};

struct SatelliteTrack {
    std::string name;
    std::string label;
    std::optional<std::uint32_t> norad_id;
    std::optional<std::string> cospar_id;
    std::string source;
    double element_epoch_unix = 0.0;
    double element_age_s = 0.0;
    double sample_interval_s = 0.0;
    std::vector<ObservationSample> samples;
    std::vector<PixelSegment> clipped_segments;
    double max_elevation_deg = 0.0;
    double max_sunlight_fraction = 0.0;
    std::optional<double> max_apparent_rate_arcsec_per_s;
    std::optional<double> max_pixel_rate_px_per_s;
    double clipped_length_px = 0.0;
};

// Largest elevation, NaN samples skipped, −∞ for none.
double max_elevation_deg(const std::vector<ObservationSample>& samples);

SatelliteTrack summarise_crossing(Crossing crossing);

struct TrackSearchResult {
    std::vector<SatelliteTrack> tracks;  // highest elevation first
    std::uint64_t elements_considered = 0;
    std::uint64_t propagation_failures = 0;
    std::uint64_t stale_elements = 0;
};

}  // namespace vantu::satellites::tracks
