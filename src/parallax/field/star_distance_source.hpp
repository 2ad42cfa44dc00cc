#pragma once

// The star distances of the field from the first source that serves it: the local
// star-distance catalog when it is deep enough, else the online archives when allowed, else
// none (with a warning: every star then sits at one distance).

#include <cstddef>
#include <expected>

#include "base/progress.hpp"
#include "core/catalog/star_distance_catalog.hpp"
#include "core/wcs/wcs.hpp"
#include "parallax/field/field_star_distances.hpp"
#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

std::expected<FieldStarDistances, ParallaxError> fetch_star_distances(const SceneOptions& options,
                                                                      const core::Wcs& wcs, std::size_t width,
                                                                      std::size_t height, base::ProgressSink* progress,
                                                                      base::CancelPoll& cancel);

// Hipparcos-flagged rows become Hipparcos rows at any magnitude; the others Gaia rows when
// no fainter than `max_mag`; both in read order.
FieldStarDistances field_rows_from_catalog(const std::vector<core::catalog::StarDistanceRow>& rows, float max_mag);

}  // namespace vantu::parallax
