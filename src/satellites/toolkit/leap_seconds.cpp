/*
 * Converts between TAI instants and UTC by searching a sorted list of offset steps. The same steps
 * are searched on two scales: by UTC midnight for UTC input, and by that midnight plus the new
 * offset for instants. The free functions apply this to the built-in table.
 */
#include "satellites/toolkit/leap_seconds.hpp"

#include <algorithm>
#include <limits>

#include "base/saturating_cast.hpp"
#include "satellites/toolkit/time_table_text.hpp"

namespace vantu::satellites::toolkit {

LeapSpan LeapSecondTable::span_of_instant(Instant instant) const {
    constexpr Instant earliest = std::numeric_limits<Instant>::min(), latest = std::numeric_limits<Instant>::max();
    // A step takes effect at the instant of its UTC midnight under the new offset.
    const auto takes_effect = [](const LeapStep& step) { return base::saturating_add(step.utc_us, step.offset_us); };
    // Example: a step from 36 s to 37 s at midnight U takes effect at instant U + 37 s, so U +
    // 36.5 s still gets 36 s and reads as UTC U + 0.5 s.
    const auto after = std::upper_bound(steps_.begin(), steps_.end(), instant, [&](Instant t, const LeapStep& step) {
        return t < takes_effect(step);
    });
    const Instant end = after == steps_.end() ? latest : takes_effect(*after);
    // Before the first step there is no earlier offset to take; an empty table gives 0 throughout.
    if (after == steps_.begin()) return {steps_.empty() ? 0 : steps_.front().offset_us, earliest, end};
    return {std::prev(after)->offset_us, takes_effect(*std::prev(after)), end};
}

std::int64_t LeapSecondTable::offset_of_instant(Instant instant) const { return span_of_instant(instant).offset_us; }

std::int64_t LeapSecondTable::offset_of_utc(std::int64_t utc_us) const {
    const auto after = std::upper_bound(steps_.begin(), steps_.end(), utc_us,
                                        [](std::int64_t u, const LeapStep& step) { return u < step.utc_us; });
    if (after == steps_.begin()) return steps_.empty() ? 0 : steps_.front().offset_us;
    return std::prev(after)->offset_us;
}

bool LeapSecondTable::inserts_second_before(std::int64_t utc_midnight_us) const {
    const auto step = std::lower_bound(steps_.begin(), steps_.end(), utc_midnight_us,
                                       [](const LeapStep& s, std::int64_t u) { return s.utc_us < u; });
    // The first step has no predecessor to compare with, so it never counts as an inserted second.
    if (step == steps_.end() || step == steps_.begin() || step->utc_us != utc_midnight_us) return false;
    return step->offset_us > std::prev(step)->offset_us;
}

const LeapSecondTable& builtin_leap_seconds() { return builtin_time_tables().leap_seconds; }

Instant instant_from_utc_us(std::int64_t utc_us) {
    return base::saturating_add(utc_us, builtin_leap_seconds().offset_of_utc(utc_us));
}

std::int64_t utc_us_from_instant(Instant instant) {
    // Not a full inverse of instant_from_utc_us: an instant inside an inserted second comes back
    // one second later.
    return base::saturating_add(instant, -builtin_leap_seconds().offset_of_instant(instant));
}

}  // namespace vantu::satellites::toolkit
