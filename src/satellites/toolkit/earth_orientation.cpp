/*
 * Gives UT1 - UTC and polar motion at a fractional MJD(UTC) from a table of nodes. lookup finds
 * the two nodes around the time and mixes their values linearly, asking the leap-second table for
 * the offset at both nodes and at the time itself, so that a step between them stays a step.
 */
#include "satellites/toolkit/earth_orientation.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.hpp"
#include "satellites/toolkit/civil_time.hpp"

namespace vantu::satellites::toolkit {

namespace {

// TAI - UTC in seconds at a UTC time given as MJD.
double leap_seconds_at(const LeapSecondTable& leaps, double mjd_utc) {
    const double us = (mjd_utc - static_cast<double>(mjd_of_1970)) * static_cast<double>(microseconds_per_day);
    const std::int64_t offset = leaps.offset_of_utc(base::saturating_cast<std::int64_t>(std::floor(us)));
    return static_cast<double>(offset) / static_cast<double>(microseconds_per_second);
}

}  // namespace

std::optional<EarthOrientation> EarthOrientationTable::lookup(double mjd_utc) const {
    if (rows_.empty() || std::isnan(mjd_utc)) return std::nullopt;
    if (mjd_utc < static_cast<double>(rows_.front().mjd) || mjd_utc > static_cast<double>(rows_.back().mjd))
        return std::nullopt;
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), mjd_utc, [](double x, const EarthOrientationRow& row) {
        return x < static_cast<double>(row.mjd);
    });
    // The range test above rules out times before the first node, so `after` is never begin and
    // has a predecessor.
    const EarthOrientationRow& a = *std::prev(after);
    // At the last node `after` is the end, so there is no b to read.
    if (static_cast<double>(a.mjd) == mjd_utc || after == rows_.end()) return EarthOrientation{a.dut1_s, a.xp_arcsec, a.yp_arcsec};
    const EarthOrientationRow& b = *after;
    const double f = (mjd_utc - static_cast<double>(a.mjd)) / static_cast<double>(b.mjd - a.mjd);
    const LeapSecondTable empty;
    const LeapSecondTable& leaps = leaps_ != nullptr ? *leaps_ : empty;
    // Example: nodes at -0.4 s and 0.6 s with a leap second at b give (1.0 - 1.0) * f = 0, so the
    // value stays -0.4 up to b's midnight.
    const double leap_a = leap_seconds_at(leaps, static_cast<double>(a.mjd));
    const double leap_b = leap_seconds_at(leaps, static_cast<double>(b.mjd));
    const double leap_x = leap_seconds_at(leaps, mjd_utc);
    // UT1 - TAI moves linearly; the leap offset at the time itself is added back.
    const double dut1 = a.dut1_s + ((b.dut1_s - a.dut1_s) - (leap_b - leap_a)) * f + (leap_x - leap_a);
    return EarthOrientation{dut1, a.xp_arcsec + (b.xp_arcsec - a.xp_arcsec) * f,
                            a.yp_arcsec + (b.yp_arcsec - a.yp_arcsec) * f};
}

}  // namespace vantu::satellites::toolkit
