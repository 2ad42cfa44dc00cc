#pragma once

#include <vector>

#include "stars/peaks/peak_star.hpp"

namespace vantu::stars {

// Duplicate suppression on the detector's list (brightest first): a record within the merge
// radius 1.5 * sqrt(area / pi) + 1 of an earlier surviving record is dropped, adding nothing
// to it. The survivors keep their order and values.
std::vector<PeakStar> merge_peak_candidates(std::vector<PeakStar> stars);

}  // namespace vantu::stars
