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

// sin and cos of r in [-pi/4, pi/4]; templates so that the lane-wise forms share them.
template <class Real>
inline Real sine_near_zero(Real r) {
    const Real z = r * r;
    const Real p = -1.66666666666666324348e-01 +
                     z * (8.33333333332248946124e-03 +
                          z * (-1.98412698298579493134e-04 +
                               z * (2.75573137070700676789e-06 +
                                    z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10))));
    return r + r * z * p;
}

template <class Real>
inline Real cosine_near_zero(Real r) {
    const Real z = r * r;
    const Real p = 4.16666666666666019037e-02 +
                     z * (-1.38888888888741095749e-03 +
                          z * (2.48015872894767294178e-05 +
                               z * (-2.75573143513906633035e-07 +
                                    z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11))));
    const Real half = 0.5 * z;
    const Real w = 1.0 - half;
    return w + (((1.0 - w) - half) + z * z * p);
}

// x rounded to the nearest integer, ties to even, for |x| < 2^51 (adding and taking away
// 1.5 * 2^52 leaves no fraction bits); library rounding would be a call on baseline builds.
inline constexpr double rounding_shifter = 6755399441055744.0;

inline double round_to_integer(double x) { return (x + rounding_shifter) - rounding_shifter; }

inline constexpr double quadrant_limit = 1.0e15;

// x less a whole number of quadrants, pi/2 in three parts.
template <class Real>
inline Real reduce_by_quadrants(Real x, Real quadrants) {
    return ((x - quadrants * pi_over_2_high) - quadrants * pi_over_2_middle) - quadrants * pi_over_2_low;
}

// The bits of sine and cosine of r + quadrant pi/2 from those of r, by bit selection: a
// switch on the quadrant mispredicts on every other call. Only its two low bits count.
template <class Bits>
inline void turn_by_quadrant(Bits quadrant, Bits& s_bits, Bits& c_bits) {
    const Bits swap = 0 - (quadrant & 1);
    const Bits sine = ((s_bits & ~swap) | (c_bits & swap)) ^ ((quadrant & 2) << 62);
    const Bits cosine = ((c_bits & ~swap) | (s_bits & swap)) ^ (((quadrant + 1) & 2) << 62);
    s_bits = sine;
    c_bits = cosine;
}

}  // namespace detail

inline SineCosine sine_cosine(double x) {
    if (!std::isfinite(x)) return {x - x, x - x};
    const double scaled = x * detail::two_over_pi;
    const double quadrants = std::fabs(scaled) < detail::quadrant_limit ? detail::round_to_integer(scaled)
                                                                        : std::nearbyint(scaled);
    const double r = detail::reduce_by_quadrants(x, quadrants);
    const double s = detail::sine_near_zero(r);
    const double c = detail::cosine_near_zero(r);
    const std::int64_t quadrant = std::fabs(quadrants) < detail::quadrant_limit
                                      ? static_cast<std::int64_t>(quadrants)
                                      : static_cast<std::int64_t>(std::fmod(quadrants, 4.0));
    std::uint64_t s_bits = std::bit_cast<std::uint64_t>(s), c_bits = std::bit_cast<std::uint64_t>(c);
    detail::turn_by_quadrant(static_cast<std::uint64_t>(quadrant), s_bits, c_bits);
    return {std::bit_cast<double>(s_bits), std::bit_cast<double>(c_bits)};
}

inline double sin(double x) { return sine_cosine(x).sine; }
inline double cos(double x) { return sine_cosine(x).cosine; }

namespace detail {

// atan(t) for |t| <= 7/16.
template <class Real>
inline Real arctangent_near_zero(Real t) {
    const Real z = t * t;
    const Real p =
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

inline constexpr double tan_pi_over_8 = 0.4142135623730950;

// atan(t) for 0 <= t <= 1.
inline double arctangent_unit(double t) {
    if (t <= tan_pi_over_8) return arctangent_near_zero(t);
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

namespace detail {

inline constexpr double two_pi = 6.28318530717958647692;
inline constexpr double two_pi_head = 6.283185303211212;     // its top 27 bits, so whole * head is exact
inline constexpr double two_pi_tail = 3.968374073792802e-09;  // two_pi - two_pi_head, exactly
inline constexpr double turns_limit = 67108864.0;

template <class Real>
inline Real less_whole_turns(Real x, Real whole) {
    return (x - whole * two_pi_head) - whole * two_pi_tail;
}

}  // namespace detail

// x less a whole number of turns (2 pi, as the double nearest it), keeping the sign of x, as
// fmod(x, 2 pi) does to within an ulp; a library fmod costs more than the rest of a sine.
inline double reduce_turns(double x) {
    const double turns = x / detail::two_pi;
    if (!(std::fabs(turns) < detail::turns_limit)) return std::fmod(x, detail::two_pi);
    return detail::less_whole_turns(x, static_cast<double>(static_cast<std::int64_t>(turns)));
}

}  // namespace
}  // namespace vantu::satellites::toolkit::trig
