#pragma once

// The depth-plane stages of scene preparation: the caller's planes, the catalogued nebulae
// and dust clouds, and the extraction of every candidate from the starless light.

#include <expected>
#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/lift/catalogued_objects.hpp"
#include "parallax/light/light_image.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"
#include "parallax/plane/plane_candidate.hpp"
#include "parallax/scene/prepared_scene.hpp"
#include "sources/gaia_distance_csv.hpp"

namespace vantu::parallax {

// The caller's planes on the image grid, in order; a mask that marks nothing is left out
// with a warning, a bad one refused with the plane's name before its text.
std::expected<std::vector<PlaneCandidate>, ParallaxError> caller_plane_candidates(const SceneOptions& options,
                                                                                  std::size_t width,
                                                                                  std::size_t height,
                                                                                  base::ProgressSink* progress);

// The catalogued nebulae, then the dust clouds, as plane candidates; a failure to reach the
// catalog is a warning.
struct CataloguedPlaneInputs {
    const core::Wcs& wcs;
    const LightImage& starless;
    ImagePoint focus;
    double background_pc;
    const GivenDistances& given;
    const std::vector<sources::GaiaDistanceStar>& gaia;
    const std::optional<DustLayer>& star_count_dust;
};
std::vector<PlaneCandidate> catalogued_plane_candidates(const SceneOptions& options,
                                                        const CataloguedPlaneInputs& inputs,
                                                        base::ProgressSink* progress);

// Extracts the candidates, lightest mask first, from `starless`; each kept plane's
// description goes into `summary`, each candidate's outcome to the progress sink.
std::vector<DepthPlane> extract_depth_planes(LightImage& starless, std::vector<PlaneCandidate> candidates,
                                             double background_pc, PreparationSummary& summary,
                                             base::ProgressSink* progress);

}  // namespace vantu::parallax
