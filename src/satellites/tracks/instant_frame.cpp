/*
 * Builds the time scales and rotations for one instant. Leap seconds come off first to give UTC,
 * UTC picks the Earth orientation entry, and that entry refines UT1, which gives the sidereal
 * angle used by both earth_fixed and sky. TT drives the precession and the Sun.
 */
#include "satellites/tracks/instant_frame.hpp"

#include <cstdint>

#include "base/saturating_cast.hpp"
#include "satellites/tracks/earth_rotation.hpp"
#include "satellites/tracks/sun_position.hpp"

namespace vantu::satellites::tracks {
namespace {

constexpr std::int64_t mjd_of_unix_epoch_us = 3506716800000000;  // 40587 days
constexpr std::int64_t tt_minus_instant_us = 32184000;
constexpr double microseconds_per_day = 86400000000.0;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    // INT64_MIN has no positive counterpart, so negating it would overflow; adding INT64_MAX and
    // then 1 subtracts it in two steps.
    return b == INT64_MIN ? base::saturating_add(base::saturating_add(a, INT64_MAX), 1) : base::saturating_add(a, -b);
}

}  // namespace

InstantFrame instant_frame(toolkit::Instant t, const toolkit::TimeTables& tables) {
    const std::int64_t leap = tables.leap_seconds.offset_of_instant(t);
    const std::int64_t utc_us = saturating_sub(t, leap);
    const double mjd_utc =
        static_cast<double>(base::saturating_add(utc_us, mjd_of_unix_epoch_us)) / microseconds_per_day;
    const auto orientation = tables.earth_orientation.lookup(mjd_utc);
    // Without a table entry UT1 is taken equal to UTC and polar motion is zero, and the frame is
    // still built.
    const double dut1 = orientation ? orientation->dut1_s : 0.0;
    const double xp = orientation ? orientation->xp_arcsec * radians_per_arcsecond : 0.0;
    const double yp = orientation ? orientation->yp_arcsec * radians_per_arcsecond : 0.0;

    const std::int64_t ut1_base = saturating_sub(base::saturating_add(t, mjd_of_unix_epoch_us),
                                                 tables.leap_seconds.offset_of_utc(utc_us));
    const double mjd_ut1 = static_cast<double>(ut1_base) / microseconds_per_day + dut1 / 86400.0;
    const std::int64_t tt_us = base::saturating_add(t, mjd_of_unix_epoch_us + tt_minus_instant_us);
    const double mjd_tt = static_cast<double>(tt_us) / microseconds_per_day;
    // MJD 51544.5 is J2000.0, and 36525 days make a Julian century.
    const double t_ut1 = (mjd_ut1 - 51544.5) / 36525.0;
    const double t_tt = (mjd_tt - 51544.5) / 36525.0;
    const double d_tt = mjd_tt - 51544.5;

    InstantFrame frame;
    frame.utc_unix = static_cast<double>(utc_us) * 1e-6;
    const double theta_deg = gmst_deg(t_ut1);
    frame.sidereal = rotation_3(theta_deg * radians_per_degree);
    const double s_prime = -2.278624301214819e-10 * t_tt;
    frame.earth_fixed = rotation_1(-yp) * rotation_2(-xp) * rotation_3(s_prime) * frame.sidereal;
    const Matrix3 precession = precession_matrix(t_tt);
    frame.sky = sky_rotation(theta_deg, t_tt, d_tt, precession);
    // The transpose undoes the precession, taking the Sun from the equator of date to J2000.
    frame.sun_j2000 = transposed_times(precession, sun_mean_of_date(tt_us));
    return frame;
}

}  // namespace vantu::satellites::tracks
