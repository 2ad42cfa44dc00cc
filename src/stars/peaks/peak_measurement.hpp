#pragma once

// One candidate of the peak-star detector measured: its local background, its contrast
// test, its half-maximum disc and its centroid. Reads only the two planes, so candidates
// can be measured in any order and at once.

#include <optional>

#include "stars/peaks/circle_median.hpp"
#include "stars/peaks/peak_candidates.hpp"
#include "stars/peaks/peak_star.hpp"

namespace vantu::stars {

struct MeasuredPeak {
    PeakStar star;
    double exclusion_radius;  // no later candidate within it of the centroid is a star
};

// None when the candidate's excess over its local background is below the noise or 5 % of
// that background.
std::optional<MeasuredPeak> measure_peak(const PlaneView& light, const PlaneView& smoothed, const CircleTable& circles,
                                         const PeakCandidate& candidate, float noise);

}  // namespace vantu::stars
