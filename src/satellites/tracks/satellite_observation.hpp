#pragma once

// One satellite position as the observer sees it: J2000 sky position, elevation over the
// geodetic horizon, range, sunlight and, above an elevation floor, the image pixel.

#include <optional>
#include <span>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"
#include "satellites/tracks/frame_rotation.hpp"
#include "satellites/tracks/instant_frame.hpp"

namespace vantu::satellites::tracks {

struct ObservationSample {
    bool has_pixel = false;
    double x = 0.0, y = 0.0;
    double time_unix = 0.0;
    double ra_deg = 0.0;  // [0, 360)
    double dec_deg = 0.0;
    double elevation_deg = 0.0;
    double range_km = 0.0;
    double sunlight_fraction = 0.0;
};

// The observer's ITRF position with its geodetic vertical.
struct ObserverSite {
    Vector3 itrf{};
    Vector3 up{};
};

ObserverSite observer_site(const Vector3& itrf);

// None when the range is zero or not finite.
std::optional<ObservationSample> observe_satellite_sample(const Vector3& teme_m, const InstantFrame& frame,
                                                          const ObserverSite& site, const core::Wcs& wcs,
                                                          double elevation_floor_deg);

// One sample per instant that propagated without error and has a usable range, in order;
// `frames[i]` belongs to the i-th propagated instant.
std::vector<ObservationSample> observe_satellite_samples(const toolkit::Sgp4Propagation& propagation,
                                                         std::span<const InstantFrame> frames,
                                                         const ObserverSite& site, const core::Wcs& wcs,
                                                         double elevation_floor_deg);

// The image pixel alone at every instant observe_satellite_samples would keep, with no
// elevation floor: none where the WCS gives no pixel. Skips what a screen does not look at.
std::vector<std::optional<core::PixelPosition>> satellite_pixels(const toolkit::Sgp4Propagation& propagation,
                                                                 std::span<const InstantFrame> frames,
                                                                 const ObserverSite& site, const core::Wcs& wcs);

}  // namespace vantu::satellites::tracks
