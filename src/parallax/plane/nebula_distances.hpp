#pragma once

// The catalogued nebulae and dark clouds of the image that can become depth planes, each with
// a distance, the text saying where it came from, and its pixel mask.

#include <expected>
#include <vector>

#include "base/progress.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/light/light_image.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/plane/plane_candidate.hpp"

namespace vantu::parallax {

struct NebulaCandidates {
    std::vector<PlaneCandidate> nebulae;
    std::vector<CloudCandidate> dark_clouds;
};

// Needs the object catalog and its distance file; `background_pc` is where the far field lies.
std::expected<NebulaCandidates, ParallaxError> place_nebula_distances(const SceneOptions& options,
                                                                     const core::Wcs& wcs,
                                                                     const LightImage& starless, ImagePoint focus,
                                                                     double background_pc,
                                                                     const GivenDistances& given);

// Warns that no catalogued nebula becomes a plane, and why; the run goes on without them.
NebulaCandidates report_nebula_failure(base::ProgressSink* progress, const ParallaxError& error);

}  // namespace vantu::parallax
