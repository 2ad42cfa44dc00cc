#pragma once

// A historical time served by the satellite mirror: an epoch file cached near it, else the
// manifest's nearest snapshot downloaded and kept as a new epoch file.

#include <expected>

#include "base/progress.hpp"
#include "satellites/history/history_result.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::resolver {

std::expected<history::HistoryResult, SatelliteError> resolve_from_mirror(const source::MirrorResolver& mirror,
                                                                         double time, base::CancelPoll& cancel);

}  // namespace vantu::satellites::resolver
