#pragma once

// Dust clouds as depth planes: catalogued dark clouds join the dust region they lie on, regions
// no catalogued cloud names become numbered dust clouds, clouds on no region keep their own
// mask; the star counts place the dust where no distance is known, and the dust around the
// focus object is its own and gets no plane.

#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "parallax/cloud/cloud_regions.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/plane/plane_candidate.hpp"

namespace vantu::parallax {

// Region planes in region order (largest first), then those of the clouds on no region, in
// their order. `regions` is absent without a star-count dust map. Never fails.
std::vector<PlaneCandidate> build_cloud_planes(std::vector<CloudCandidate> candidates,
                                               const std::optional<CloudRegions>& regions,
                                               const std::vector<StarWithDistance>& stars, ImagePoint focus,
                                               double background_pc, base::ProgressSink* progress);

}  // namespace vantu::parallax
