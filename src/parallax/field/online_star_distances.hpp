#pragma once

// The star distances of a field from the online archives: the Gaia DR3 distances of the image
// in a grid of small cones and the Hipparcos stars of its cone, every answer cached as CSV.

#include <cstddef>
#include <expected>
#include <span>

#include "base/progress.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/field/field_star_distances.hpp"
#include "parallax/field/gaia_field_fetch.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// A Gaia failure is "Gaia archive query failed: {}"; a Hipparcos failure is only the warning
// "no Hipparcos distances for the brightest stars: {}". `cancel` is polled while the archives
// are waited for; a stop ends the call with "stopped before finishing".
std::expected<FieldStarDistances, ParallaxError> fetch_online_star_distances(const SceneOptions& options,
                                                                             const SkyCone& cone, const core::Wcs& wcs,
                                                                             std::size_t width, std::size_t height,
                                                                             base::ProgressSink* progress,
                                                                             base::CancelPoll& cancel);

// Moves the rows with both proper motions from J1991.25 to the Gaia epoch J2016.0.
void move_hipparcos_to_gaia_epoch(std::span<sources::HipparcosStar> rows);

}  // namespace vantu::parallax
