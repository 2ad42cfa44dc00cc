#pragma once

#include <cmath>
#include <limits>

namespace vantu::stacking {

// Finite: magnitude at most the largest finite float (NaN fails the comparison). Samples that
// are not finite are no data to the batch passes and the refit.
inline bool finite_sample(float x) { return std::fabs(x) <= std::numeric_limits<float>::max(); }

}  // namespace vantu::stacking
