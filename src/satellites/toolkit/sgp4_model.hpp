#pragma once

// The SGP4/SDP4 model of one element set: the quantities the propagator derives once from the
// mean elements (Spacetrack Report #3 as revised by Vallado et al. in 2006, WGS-72 constants,
// the "improved" operation mode). Variable names follow that report so the two can be read
// side by side. Deep-space sets (periods of 225 minutes or more) add the lunar-solar terms and,
// near 12 h and 24 h periods, the resonance terms.

#include <cstdint>
#include <expected>
#include <string>

namespace vantu::satellites::toolkit {

// The mean elements SGP4 starts from (angles in radians, mean motion in radians per minute,
// the Kozai mean motion that TLE and OMM sets carry).
struct MeanElements {
    std::int64_t epoch_utc_us = 0;  // UTC microseconds since 1970-01-01, leap seconds not counted
    double bstar = 0.0;             // per Earth radius
    double inclination = 0.0;
    double right_ascension = 0.0;
    double eccentricity = 0.0;
    double argument_of_perigee = 0.0;
    double mean_anomaly = 0.0;
    double mean_motion = 0.0;
};

enum class Resonance : std::uint8_t { none = 0, synchronous = 1, half_day = 2 };

struct Sgp4Model {
    std::int64_t epoch_utc_us = 0;
    // Mean elements at epoch, the mean motion without the Kozai correction.
    double ecco = 0, argpo = 0, inclo = 0, mo = 0, nodeo = 0, no_unkozai = 0, bstar = 0;
    double sinio = 0, cosio = 0;  // of the inclination at epoch, which near-earth sets keep
    // Near-earth terms.
    bool isimp = false;
    bool deep_space = false;
    double aycof = 0, con41 = 0, cc1 = 0, cc4 = 0, cc5 = 0, d2 = 0, d3 = 0, d4 = 0, delmo = 0, eta = 0;
    double argpdot = 0, omgcof = 0, sinmao = 0, t2cof = 0, t3cof = 0, t4cof = 0, t5cof = 0;
    double x1mth2 = 0, x7thm1 = 0, mdot = 0, nodedot = 0, xlcof = 0, xmcof = 0, nodecf = 0;
    double gsto = 0;
    double semi_major_axis = 0;  // (xke / no_unkozai)^(2/3), Earth radii; the near-earth mean motion never changes
    // Lunar-solar periodic terms.
    double e3 = 0, ee2 = 0, se2 = 0, se3 = 0, sgh2 = 0, sgh3 = 0, sgh4 = 0, sh2 = 0, sh3 = 0;
    double si2 = 0, si3 = 0, sl2 = 0, sl3 = 0, sl4 = 0, xgh2 = 0, xgh3 = 0, xgh4 = 0, xh2 = 0, xh3 = 0;
    double xi2 = 0, xi3 = 0, xl2 = 0, xl3 = 0, xl4 = 0, zmol = 0, zmos = 0;
    // Secular lunar-solar rates and the resonance terms.
    double dedt = 0, didt = 0, dmdt = 0, dnodt = 0, domdt = 0;
    Resonance irez = Resonance::none;
    double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0, d4422 = 0, d5220 = 0, d5232 = 0;
    double d5421 = 0, d5433 = 0, del1 = 0, del2 = 0, del3 = 0, xfact = 0, xlamo = 0;
};

// The reason an element set cannot be propagated at all.
struct Sgp4InitError {
    std::string message;
};

std::expected<Sgp4Model, Sgp4InitError> initialise_sgp4(const MeanElements& elements);

}  // namespace vantu::satellites::toolkit
