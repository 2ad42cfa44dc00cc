/*
 * Turns element records given in degrees and revolutions per day into the radian, per-minute
 * elements the SGP4 model takes, then carries one set over a list of instants. Elements from
 * mean_elements_of go to propagate_sgp4, which initialises the model once, reduces the instants to
 * UTC microseconds since epoch and hands them to the kernel as one batch. A failed initialisation
 * ends the call, while trouble at a single instant is left to that instant's error code.
 */
#include "satellites/toolkit/sgp4_propagation.hpp"

#include <memory>

#include "base/saturating_cast.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"

namespace vantu::satellites::toolkit {

namespace {

constexpr double radians_per_degree = wgs72::pi / 180.0;
// One revolution is 2π radians and one day 1440 minutes, so 15.5 revolutions per day become about
// 0.0676 radians per minute.
constexpr double radians_per_minute_per_rev_per_day = wgs72::two_pi / 1440.0;

constexpr std::int64_t sgp4_xp_ephemeris = 4;

Sgp4InitError sgp4_xp_refusal() { return {"SGP4-XP elements (ephemeris type 4) are not supported"}; }

// Both record types meet here, so their units are converted in one place. The result is filled by
// position from a row of doubles: a swapped pair would still compile.
MeanElements from_degrees(std::int64_t epoch_utc_us, double bstar, double inclination, double right_ascension,
                          double eccentricity, double argument_of_perigee, double mean_anomaly,
                          double mean_motion_rev_per_day) {
    return {epoch_utc_us,
            bstar,
            inclination * radians_per_degree,
            right_ascension * radians_per_degree,
            eccentricity,
            argument_of_perigee * radians_per_degree,
            mean_anomaly * radians_per_degree,
            mean_motion_rev_per_day * radians_per_minute_per_rev_per_day};
}

}  // namespace

std::expected<MeanElements, Sgp4InitError> mean_elements_of(const TleRecord& r) {
    if (r.ephemeris_type == sgp4_xp_ephemeris) return std::unexpected(sgp4_xp_refusal());
    return from_degrees(r.epoch_utc_us, r.bstar, r.inclination_deg, r.right_ascension_deg, r.eccentricity,
                        r.argument_of_perigee_deg, r.mean_anomaly_deg, r.mean_motion_rev_per_day);
}

std::expected<MeanElements, Sgp4InitError> mean_elements_of(const OmmRecord& r) {
    if (r.ephemeris_type == sgp4_xp_ephemeris) return std::unexpected(sgp4_xp_refusal());
    return from_degrees(r.epoch_utc_us, r.bstar, r.inclination, r.ra_of_asc_node, r.eccentricity,
                        r.arg_of_pericenter, r.mean_anomaly, r.mean_motion);
}

Instant epoch_instant(const MeanElements& elements) { return instant_from_utc_us(elements.epoch_utc_us); }

std::expected<Sgp4Propagation, Sgp4InitError> propagate_sgp4(const MeanElements& elements,
                                                             std::span<const Instant> instants) {
    auto model = initialise_sgp4(elements);
    if (!model) return std::unexpected(std::move(model).error());
    // Left uninitialised, since the loop below writes each element before the kernel reads it.
    const auto since_epoch_us = std::make_unique_for_overwrite<std::int64_t[]>(instants.size());
    // Instants of one call mostly share a leap offset: search again only on leaving its span.
    const LeapSecondTable& leap_seconds = builtin_leap_seconds();
    // An empty span holds no instant, so the first pass of the loop has to look one up.
    LeapSpan span{0, 0, 0};
    for (std::size_t i = 0; i < instants.size(); ++i) {
        if (instants[i] < span.first || instants[i] >= span.end) span = leap_seconds.span_of_instant(instants[i]);
        const std::int64_t utc_us = base::saturating_add(instants[i], -span.offset_us);
        since_epoch_us[i] = base::saturating_add(utc_us, -elements.epoch_utc_us);
    }
    // The kernel writes through raw pointers, so the vectors get their full size first.
    Sgp4Propagation result{std::vector<double>(3 * instants.size()), std::vector<double>(3 * instants.size()),
                           std::vector<std::int32_t>(instants.size())};
    propagate_since_epoch(*model, since_epoch_us.get(), instants.size(),
                          {result.position_m.data(), result.velocity_m_s.data(), result.error.data()});
    return result;
}

}  // namespace vantu::satellites::toolkit
