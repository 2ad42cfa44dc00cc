#pragma once

// Sine, cosine and arctangent of the SGP4 kernel. libm's scalar and vector forms round
// differently, so the kernel carries its own: every processor build of it then gives the
// same bits. Range reduction by a three-part pi/2 (exact for quadrant counts below 2^20),
// then minimax polynomials on [-pi/4, pi/4]; errors stay within a few units in the last place.
// Internal linkage on purpose: each processor build keeps its own copy, so the linker never
// hands one build's code to another.

#include <bit>
#include <cmath>
#include <cstdint>

namespace vantu::satellites::toolkit::trig {
namespace {

struct SineCosine {
    double sine;
    double cosine;
};

namespace detail {

inline constexpr double two_over_pi = 6.36619772367581382433e-01;
inline constexpr double pi_over_2_high = 1.57079632673412561417e+00;   // first 33 bits
inline constexpr double pi_over_2_middle = 6.07710050630396597660e-11;  // next 33 bits
inline constexpr double pi_over_2_low = 2.02226624871116645580e-21;

// sin and cos of r in [-pi/4, pi/4].
inline double sine_near_zero(double r) {
    const double z = r * r;
    const double p = -1.66666666666666324348e-01 +
                     z * (8.33333333332248946124e-03 +
                          z * (-1.98412698298579493134e-04 +
                               z * (2.75573137070700676789e-06 +
                                    z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10))));
    return r + r * z * p;
}

inline double cosine_near_zero(double r) {
    const double z = r * r;
    const double p = 4.16666666666666019037e-02 +
                     z * (-1.38888888888741095749e-03 +
                          z * (2.48015872894767294178e-05 +
                               z * (-2.75573143513906633035e-07 +
                                    z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11))));
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    return w + (((1.0 - w) - half) + z * z * p);
}

// x rounded to the nearest integer, ties to even, for |x| < 2^51 (adding and taking away
// 1.5 * 2^52 leaves no fraction bits); library rounding would be a call on baseline builds.
inline double round_to_integer(double x) {
    constexpr double shifter = 6755399441055744.0;
    return (x + shifter) - shifter;
}

inline constexpr double quadrant_limit = 1.0e15;

}  // namespace detail

inline SineCosine sine_cosine(double x) {
    if (!std::isfinite(x)) return {x - x, x - x};
    const double scaled = x * detail::two_over_pi;
    const double quadrants = std::fabs(scaled) < detail::quadrant_limit ? detail::round_to_integer(scaled)
                                                                        : std::nearbyint(scaled);
    const double r = ((x - quadrants * detail::pi_over_2_high) - quadrants * detail::pi_over_2_middle) -
                     quadrants * detail::pi_over_2_low;
    const double s = detail::sine_near_zero(r);
    const double c = detail::cosine_near_zero(r);
    const std::int64_t quadrant = std::fabs(quadrants) < detail::quadrant_limit
                                      ? static_cast<std::int64_t>(quadrants)
                                      : static_cast<std::int64_t>(std::fmod(quadrants, 4.0));
    // Quadrant by bit selection: a switch on it mispredicts on every other call.
    const std::uint64_t swap = 0 - static_cast<std::uint64_t>(quadrant & 1);
    const std::uint64_t s_bits = std::bit_cast<std::uint64_t>(s), c_bits = std::bit_cast<std::uint64_t>(c);
    const std::uint64_t sine = ((s_bits & ~swap) | (c_bits & swap)) ^ (static_cast<std::uint64_t>(quadrant & 2) << 62);
    const std::uint64_t cosine =
        ((c_bits & ~swap) | (s_bits & swap)) ^ (static_cast<std::uint64_t>((quadrant + 1) & 2) << 62);
    return {std::bit_cast<double>(sine), std::bit_cast<double>(cosine)};
}

inline double sin(double x) { return sine_cosine(x).sine; }
inline double cos(double x) { return sine_cosine(x).cosine; }

namespace detail {

// atan(t) for |t| <= 7/16.
inline double arctangent_near_zero(double t) {
    const double z = t * t;
    const double p =
        3.33333333333329318027e-01 +
        z * (-1.99999999998764832476e-01 +
             z * (1.42857142725034663711e-01 +
                  z * (-1.11111104054623557880e-01 +
                       z * (9.09088713343650656196e-02 +
                            z * (-7.69187620504482999495e-02 +
                                 z * (6.66107313738753120669e-02 +
                                      z * (-5.83357013379057348645e-02 +
                                           z * (4.97687799461593236017e-02 +
                                                z * (-3.65315727442169155270e-02 + z * 1.62858201153657823623e-02)))))))));
    return t - t * z * p;
}

inline constexpr double pi_over_4_high = 7.85398163397448278999e-01;
inline constexpr double pi_over_4_low = 3.06161699786838301793e-17;
inline constexpr double pi_over_2_whole = 1.57079632679489655800e+00;
inline constexpr double pi_over_2_whole_low = 6.12323399573676603587e-17;
inline constexpr double pi_whole = 3.14159265358979311600e+00;
inline constexpr double pi_whole_low = 1.22464679914735317720e-16;

// atan(t) for 0 <= t <= 1.
inline double arctangent_unit(double t) {
    if (t <= 0.4142135623730950) return arctangent_near_zero(t);
    return pi_over_4_high + (arctangent_near_zero((t - 1.0) / (t + 1.0)) + pi_over_4_low);
}

}  // namespace detail

inline double atan2(double y, double x) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    const double ay = std::fabs(y);
    const double ax = std::fabs(x);
    double angle;
    if (ay == 0.0) {
        angle = 0.0;
    } else if (std::isinf(ay)) {
        angle = std::isinf(ax) ? detail::pi_over_4_high : detail::pi_over_2_whole;
    } else if (ax == 0.0) {
        angle = detail::pi_over_2_whole;
    } else if (std::isinf(ax)) {
        angle = 0.0;
    } else if (ay <= ax) {
        angle = detail::arctangent_unit(ay / ax);
    } else {
        angle = detail::pi_over_2_whole - (detail::arctangent_unit(ax / ay) - detail::pi_over_2_whole_low);
    }
    if (std::signbit(x)) angle = detail::pi_whole - (angle - detail::pi_whole_low);
    return std::signbit(y) ? -angle : angle;
}

// x less a whole number of turns (2 pi, as the double nearest it), keeping the sign of x, as
// fmod(x, 2 pi) does to within an ulp; a library fmod costs more than the rest of a sine.
inline double reduce_turns(double x) {
    constexpr double two_pi = 6.28318530717958647692;
    constexpr double two_pi_head = 6.283185303211212;     // its top 27 bits, so whole * head is exact
    constexpr double two_pi_tail = 3.968374073792802e-09;  // two_pi - two_pi_head, exactly
    const double turns = x / two_pi;
    if (!(std::fabs(turns) < 67108864.0)) return std::fmod(x, two_pi);
    const double whole = static_cast<double>(static_cast<std::int64_t>(turns));
    return (x - whole * two_pi_head) - whole * two_pi_tail;
}

}  // namespace
}  // namespace vantu::satellites::toolkit::trig
