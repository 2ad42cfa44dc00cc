/*
 * Divides an exposure into equal steps and turns each UTC time into an instant by adding the leap
 * offset looked up for it. The step count is settled and bounded before the vector is allocated.
 */
#include "satellites/tracks/sample_grid.hpp"

#include <cmath>
#include <cstdint>

#include "base/saturating_cast.hpp"

namespace vantu::satellites::tracks {

std::expected<std::vector<toolkit::Instant>, SatelliteError> sample_grid(const ExposureWindow& exposure,
                                                                         double interval_s,
                                                                         const toolkit::LeapSecondTable& leaps) {
    constexpr double max_steps = 1'000'000.0;
    const double span = exposure.end_unix - exposure.start_unix;
    const double quotient = std::ceil(span / interval_s);
    // A 10 s span at 3 s gives ceil(3.33) = 4 steps of 2.5 s, so 5 instants. A NaN quotient or a
    // negative interval falls back to one step, which still samples start and end.
    const double steps = std::isnan(quotient) ? 1.0 : std::max(quotient, 1.0);
    // A zero interval gives an infinite count, stopped here before the cast to an integer.
    if (steps > max_steps) {
        return std::unexpected(SatelliteError{SatelliteError::InvalidTrackOptions{
            "sample interval would create more than 1,000,001 samples for one exposure"}});
    }
    const auto n = static_cast<std::size_t>(steps);
    std::vector<toolkit::Instant> instants(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const double seconds = (static_cast<double>(i) * span) / steps + exposure.start_unix;
        const auto utc_us = base::saturating_cast<std::int64_t>(std::round(seconds * 1e6));
        instants[i] = base::saturating_add(utc_us, leaps.offset_of_utc(utc_us));
    }
    return instants;
}

}  // namespace vantu::satellites::tracks
