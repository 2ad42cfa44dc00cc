#pragma once

// What the tilt analyses read of a measured star. A star without a fitted PSF has no
// direction and counts as round.

#include <optional>
#include <span>
#include <vector>

#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

struct TiltStarSample {
    std::optional<double> theta;
    double x = 0.0;
    double y = 0.0;
    double hfr = 0.0;
    double eccentricity = 0.0;
};

std::vector<TiltStarSample> tilt_star_samples(std::span<const MeasuredStar> stars);

}  // namespace vantu::stars
