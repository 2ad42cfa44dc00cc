/*
 * Copies the fields the tilt analyses need from each measured star, keeping input order and
 * dropping none; callers do the filtering.
 */
#include "stars/tilt/tilt_star_sample.hpp"

namespace vantu::stars {

std::vector<TiltStarSample> tilt_star_samples(std::span<const MeasuredStar> stars) {
    std::vector<TiltStarSample> samples;
    samples.reserve(stars.size());
    for (const MeasuredStar& star : stars)
        samples.push_back({star.theta, star.x, star.y, star.hfr, star.eccentricity.value_or(0.0)});
    return samples;
}

}  // namespace vantu::stars
