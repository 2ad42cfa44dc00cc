#pragma once

// The distance from each of a set of points to the nearest other one.

#include <span>
#include <vector>

#include "stars/measure/aperture_measures.hpp"

namespace vantu::stars {

// For every point of `points` the distance to the nearest of `others` farther than its own
// radius from it, the others within that radius being the point itself; infinity when there is
// none.
std::vector<double> nearest_other_distances(std::span<const Centre> points, std::span<const double> own_radii,
                                            std::span<const Centre> others);

}  // namespace vantu::stars
