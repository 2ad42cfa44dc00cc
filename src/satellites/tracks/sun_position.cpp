/*
 * Computes the Sun from a TT microsecond count: the count becomes centuries since J2000 on the TDB
 * scale, an elliptical orbit gives distance and longitude, the two term tables correct them, and
 * the result is turned from ecliptic to equator and scaled to metres.
 */
#include "satellites/tracks/sun_position.hpp"

#include <cmath>

#include "satellites/tracks/earth_rotation.hpp"

namespace vantu::satellites::tracks {
namespace {

// Phase is in radians and rate in radians per unit of u, which is a thousand Julian years.
struct PeriodicTerm {
    double amplitude, phase, rate;  // A·cos(h + k·u)
};

// Amplitudes in astronomical units, since the sum is multiplied by 149597870700 metres afterwards.
constexpr PeriodicTerm distance_terms[] = {
    {3.084e-05, 5.1985, 77713.7715}, {1.628e-05, 1.1739, 5753.3849}, {1.576e-05, 2.8469, 7860.4194},
    {9.25e-06, 5.453, 11506.77},     {5.42e-06, 4.564, 3930.21},     {4.72e-06, 3.661, 5884.927},
    {3.46e-06, 0.964, 5507.553},     {3.2900000000000003e-06, 5.9, 5223.694},
    {3.0700000000000003e-06, 0.299, 5573.143},
};

// Amplitudes in radians, added to a longitude already converted from degrees.
constexpr PeriodicTerm longitude_terms[] = {
    {3.497e-05, 2.7441, 5753.3849}, {3.418e-05, 2.8289, 3.5231},    {3.136e-05, 3.6277, 77713.7715},
    {2.676e-05, 4.4181, 7860.4194}, {2.343e-05, 6.1352, 3930.2097}, {1.324e-05, 0.7425, 11506.7698},
    {1.273e-05, 2.0371, 529.691},   {1.199e-05, 1.1096, 1577.3435}, {9.9e-06, 5.233, 5884.927},
    {9.02e-06, 2.045, 26.298},      {8.570000000000001e-06, 3.508, 398.149},
    {7.8e-06, 1.179, 5223.694},     {7.53e-06, 2.533, 5507.553},    {4.92e-06, 4.205, 775.523},
    {3.57e-06, 2.92, 0.067},        {3.17e-06, 5.849, 11790.629},   {2.84e-06, 1.899, 796.298},
    {2.71e-06, 0.315, 10977.079},   {2.43e-06, 0.345, 5486.778},
};

// Added in table order, each term fused onto the running sum.
template <std::size_t N>
double periodic_sum(double start, const PeriodicTerm (&terms)[N], double u) {
    double sum = start;
    for (const PeriodicTerm& term : terms) sum = std::fma(term.amplitude, std::cos(term.phase + term.rate * u), sum);
    return sum;
}

constexpr std::int64_t microseconds_per_day = 86400000000;

}  // namespace

Vector3 sun_mean_of_date(std::int64_t tt_us) {
    // Whole days and fraction kept apart so the day fraction keeps its microseconds.
    std::int64_t days = tt_us / microseconds_per_day;
    std::int64_t remainder = tt_us % microseconds_per_day;
    // Division truncates toward zero, so a negative count is shifted to the day before: −1 gives
    // day −1 and remainder 86399999999.
    if (remainder < 0) {
        days -= 1;
        remainder += microseconds_per_day;
    }
    const double d = static_cast<double>(days);
    const double f = static_cast<double>(remainder) * 1.1574074074074074e-11;
    // Earth's mean anomaly in radians, used for the periodic TDB − TT difference, at most about
    // 1.7 milliseconds.
    const double g = 6.2401 + 628.3076 * ((d - 51544.5 + f) * 2.7378507871321012e-05);
    const double f_tdb = f + 1.917824074074074e-08 * std::sin(g);
    const double t = (d + f_tdb + 2400000.5 - 2451545.0) / 36525.0;
    const double u = t / 10.0;

    const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
    const double ms = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) * radians_per_degree;
    // Equation of the center in degrees: true minus mean anomaly, added below to both the anomaly
    // and the mean longitude.
    const double c = (1.914602 - 0.004817 * t - 1.4e-05 * t * t) * std::sin(ms) +
                     (0.019993 - 0.000101 * t) * std::sin(2.0 * ms) + 0.000289 * std::sin(3.0 * ms);
    const double e = 0.016708634 - 4.2037e-05 * t - 1.267e-07 * t * t;

    const double r = periodic_sum(1.000001018 * (1.0 - e * e) / (1.0 + e * std::cos(ms + c * radians_per_degree)),
                                  distance_terms, u);
    const double lambda = periodic_sum((l0 + c) * radians_per_degree, longitude_terms, u);
    // Aberration moves the Sun back by about 20.5 arcseconds at one astronomical unit, less when
    // farther.
    const double lambda_a = lambda - 9.93373536319817e-05 / r;
    const double beta = -2.8e-06 * std::cos(3.199 + 84334.662 * u);
    const double eps0 = (84381.448 - 46.815 * t - 0.00059 * t * t + 0.001813 * t * t * t) * radians_per_arcsecond;

    const double scale = r * 149597870700.0;
    const double cb = std::cos(beta), sb = std::sin(beta), cl = std::cos(lambda_a), sl = std::sin(lambda_a);
    const double ce = std::cos(eps0), se = std::sin(eps0);
    // Rotates by the obliquity about the x axis, which points to the equinox and so keeps its
    // coordinate.
    return {scale * cl * cb, scale * (cb * sl * ce - sb * se), scale * (cb * sl * se + sb * ce)};
}

}  // namespace vantu::satellites::tracks
