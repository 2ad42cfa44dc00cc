/*
 * Guards the entry of times into the subsystem: plain numbers are checked for finiteness, and RFC
 * 3339 text is parsed to an instant, converted to UTC microseconds and passed through the same
 * check.
 */
#include "satellites/unix_seconds.hpp"

#include <cmath>
#include <string>

#include "satellites/toolkit/civil_time.hpp"
#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/rfc3339.hpp"

namespace vantu::satellites {

std::expected<double, SatelliteError> checked_unix_seconds(double seconds) {
    if (std::isfinite(seconds)) return seconds;
    // NaN is tested first, since it compares false with 0 and would otherwise be named "-inf".
    const char* text = std::isnan(seconds) ? "NaN" : seconds > 0 ? "inf" : "-inf";
    return std::unexpected(SatelliteError{SatelliteError::InvalidTimestamp{text, "Unix seconds must be finite"}});
}

std::expected<double, SatelliteError> unix_seconds_from_rfc3339(std::string_view text) {
    const auto instant = toolkit::read_rfc3339(text);
    if (!instant)
        return std::unexpected(SatelliteError{SatelliteError::InvalidTimestamp{std::string(text), instant.error()}});
    const std::int64_t utc_us = toolkit::utc_us_from_instant(*instant);
    return checked_unix_seconds(static_cast<double>(utc_us) / static_cast<double>(toolkit::microseconds_per_second));
}

}  // namespace vantu::satellites
