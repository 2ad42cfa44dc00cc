/*
 * Turns a start and a duration into an exposure window, or an error. The duration is tested first,
 * then the computed end, then the order of the two, so a returned window has its end later than
 * its start; the negated comparison also rejects a NaN start.
 */
#include "satellites/tracks/exposure_window.hpp"

#include <cmath>

#include "satellites/unix_seconds.hpp"

namespace vantu::satellites::tracks {
namespace {

std::unexpected<SatelliteError> invalid_exposure(const char* reason) {
    return std::unexpected(SatelliteError{SatelliteError::InvalidSingleExposure{reason}});
}

}  // namespace

std::expected<ExposureWindow, SatelliteError> exposure_window(double start_unix, double duration_s) {
    if (!std::isfinite(duration_s) || !(duration_s > 0.0))
        return invalid_exposure("duration must be a positive finite number of seconds");
    auto end = checked_unix_seconds(start_unix + duration_s);
    if (!end) return std::unexpected(std::move(end).error());
    // A duration can vanish in the rounding of a huge start.
    if (!(start_unix < *end)) return invalid_exposure("end time must be later than start time");
    return ExposureWindow{start_unix, *end};
}

}  // namespace vantu::satellites::tracks
