#pragma once

// The Gaia distance cones of a field that are not cached yet, at most four in flight; each
// answer is cached as it arrives, so a failed or stopped fetch resumes from what it got.

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "parallax/field/field_star_distances.hpp"
#include "parallax/options/parallax_error.hpp"
#include "sources/gaia_photometry_cone.hpp"
#include "sources/sources_error.hpp"

namespace vantu::parallax {

// The archive's CSV answer for one cone; it must stop soon once `stop` answers true.
using GaiaConeQuery =
    std::function<std::expected<std::string, sources::SourcesError>(const sources::GaiaCone&, base::CancelPoll& stop)>;

inline constexpr std::size_t gaia_cones_in_flight = 4;

// The answers in the order they arrived. The first failure stops the other cones and is
// "Gaia archive query failed: {}"; `cancel`, polled on the calling thread while it waits,
// stops them all with "stopped before finishing". Cone files written stay.
std::expected<std::vector<std::string>, ParallaxError> fetch_gaia_fields(std::span<const SkyCone> cones,
                                                                         const GaiaConeQuery& query, float max_mag,
                                                                         const std::filesystem::path& cache_dir,
                                                                         base::ProgressSink* progress,
                                                                         base::CancelPoll& cancel);

}  // namespace vantu::parallax
