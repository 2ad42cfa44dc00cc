#pragma once

// Which satellites of a catalog crossed a plate-solved image during one exposure: every
// element set is screened on a coarse time grid, candidates are sampled finely and kept when
// their path enters the image.

#include <cstdint>
#include <expected>
#include <optional>

#include "core/wcs/wcs.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/tracks/exposure_window.hpp"
#include "satellites/tracks/frame_rotation.hpp"
#include "satellites/tracks/satellite_track.hpp"

namespace vantu::satellites::tracks {

struct TrackSearchRequest {
    Vector3 observer_itrf{};  // metres
    ExposureWindow exposure{};
    std::uint32_t width = 0, height = 0;
    double sample_interval_s = 1.0;
    double coarse_interval_s = 10.0;
    double min_elevation_deg = 0.0;
    std::optional<double> max_element_age_s = 604800.0;  // none: no limit
};

// Fails only on invalid options; runs the elements on the pool, with results independent of
// the number of workers.
std::expected<TrackSearchResult, SatelliteError> search_tracks(const SatelliteCatalog& catalog, const core::Wcs& wcs,
                                                               const TrackSearchRequest& request);

}  // namespace vantu::satellites::tracks
