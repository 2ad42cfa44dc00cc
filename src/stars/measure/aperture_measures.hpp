#pragma once

// A star's centre and half-flux radius measured in circles about it on the frame less its sky
// surface, each over the excess above the median of the pixels whose centres lie in the
// annulus from the circle's aperture to 4 pixels beyond it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::stars {

class BackgroundMap;

struct Centre {
    double x, y;
};

struct SkyFrame {
    std::span<const std::uint16_t> samples;
    std::size_t width, height;
    const BackgroundMap& sky;
};

// The excess-weighted mean position of the pixels within a third of `aperture` (about one
// FWHM when the aperture is three) of (cx, cy), taken twice, the second time about the first;
// (cx, cy) when there is no positive excess there.
Centre weighted_centre(const SkyFrame& frame, double cx, double cy, double aperture);

// The radius about (cx, cy) of the circle that holds half of the excess within `aperture`
// pixels, each pixel split into 5 x 5 equal parts at their centres' distances, the parts summed
// in rings 1/100 px wide and the flux taken as linear across the ring that holds the half,
// less the spread the split adds. 0 when the
// excess in the aperture is not positive.
double half_flux_radius(const SkyFrame& frame, double cx, double cy, double aperture);

}  // namespace vantu::stars
