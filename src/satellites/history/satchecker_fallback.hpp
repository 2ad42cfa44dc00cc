#pragma once

// IAU SatChecker's TLEs at an epoch, through the satellite cache: an answer cached within the
// window of the time is served without a request, else one caller asks the service and keeps
// the answer as "satchecker-epoch-{Q}-cached-{R}.tle".

#include <cstdint>
#include <expected>

#include "base/progress.hpp"
#include "satellites/history/history_result.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::history {

// The whole answer is held in memory; a larger one is refused.
inline constexpr std::uint64_t satchecker_body_limit_bytes = 268435456;

std::expected<HistoryResult, SatelliteError> resolve_from_satchecker(const source::MirrorResolver& settings,
                                                                     double time, base::CancelPoll& cancel);

}  // namespace vantu::satellites::history
