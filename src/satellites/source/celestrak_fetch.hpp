#pragma once

// The CelesTrak active set through the cache: a snapshot younger than two hours is reused by
// every caller of the directory, else one caller downloads, validates and stores a new one,
// and a failed refresh falls back to the newest snapshot that still parses, with a warning.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/progress.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/celestrak_source.hpp"

namespace vantu::satellites::source {

// The real set is about 20 MB; a larger answer is refused rather than held.
inline constexpr std::uint64_t celestrak_body_limit_bytes = 268435456;

// Steps run in order on the calling thread; `cancel` is asked during lock waits and transfers.
std::expected<SatelliteCatalog, SatelliteError> fetch_celestrak_active(const CelestrakSource& source,
                                                                       base::CancelPoll& cancel);

// The seconds a refused answer's "retry-after" value asks for, when it is a plain number.
std::optional<std::uint64_t> retry_after_hint(std::optional<std::string_view> value);

}  // namespace vantu::satellites::source
