#pragma once

// The element set that suits an image time, whoever serves it: times up to seven days old
// (and future ones) get CelesTrak's current active set; older ones the nearest cached history
// file, else the satellite mirror, else IAU SatChecker.

#include <expected>
#include <optional>

#include "base/progress.hpp"
#include "satellites/history/history_result.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::resolver {

// A time further than this in the past is historical.
inline constexpr double recent_elements_s = 604800.0;

std::expected<SatelliteCatalog, SatelliteError> resolve_elements_for_time(const source::ElementProviders& providers,
                                                                          double time, base::CancelPoll& cancel);

std::expected<history::HistoryResult, SatelliteError> resolve_history_elements(
    const source::ElementProviders& providers, double time, base::CancelPoll& cancel);

// The nearest cached mirror or SatChecker file that loads, at any distance; of two equally
// near, the mirror's. Lock, listing and prune failures end the pick.
std::expected<std::optional<history::HistoryResult>, SatelliteError> pick_cached_history(
    const source::ElementProviders& providers, double time, base::CancelPoll& cancel);

// The warning of a SatChecker answer after the mirror failed with `mirror_error`: none when
// the mirror simply has nothing for the time.
std::optional<std::string> mirror_fallback_warning(const SatelliteError& mirror_error);

}  // namespace vantu::satellites::resolver
