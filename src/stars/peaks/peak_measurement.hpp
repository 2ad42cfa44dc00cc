#pragma once

// One candidate of the peak-star detector measured: its half-maximum disc, its centroid and
// its flux. Reads only the light plane, so candidates can be measured in any order and at
// once.

#include "stars/peaks/circle_median.hpp"
#include "stars/peaks/peak_candidates.hpp"
#include "stars/peaks/peak_star.hpp"

namespace vantu::stars {

struct MeasuredPeak {
    PeakStar star;
    double exclusion_radius;  // no later candidate within it of the centroid is a star
};

MeasuredPeak measure_peak(const PlaneView& light, const CircleTable& circles, const PeakCandidate& candidate);

}  // namespace vantu::stars
