#pragma once

// x^(1 - x) for x in [0, 1], the exponent formed in single precision, with the bits the C
// library's powf gives. The power is estimated in double precision far more closely than a
// float ulp; rounded to single precision, that is powf's value unless the estimate lies near
// a rounding midpoint, where powf itself may round either way, so only those cases and subnormal or
// out-of-range arguments go to powf. Written without branches, so a loop over it vectorises;
// the estimates with and without fused steps differ in their last bits but settle the same
// values, so every build gives the same bits.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/natural_log.hpp"

namespace vantu::stacking {

// The smallest argument estimated, the smallest normal float; powf decides below it.
inline constexpr float smallest_estimated_base = 0x1p-126f;

// The logarithm's series tail to z^5 (z = s^2 <= (3 - 2 sqrt 2)^2): its error is below 2^-35.
inline constexpr std::size_t complement_log_tail_terms = 5;

// a b + c, in one rounding or two. Builds with a fused multiply-add take it: it halves the
// steps of the series' dependent chain, where the others would call the C library's.
template <bool fused>
[[gnu::always_inline]] inline double multiply_add(double a, double b, double c) {
    if constexpr (fused)
        return std::fma(a, b, c);
    else
        return a * b + c;
}

// x^y with y = 1 - x rounded to single precision, for x in [2^-126, 1], relative error below
// 2^-34, inside the 2^-32 that deciding the single-precision rounding needs. As
// x^y = x e^u with u = (1 - y)(-ln x), and 1 - y is exact and close to x, u lies in [0, 1/e]:
// e^u is its Taylor series about the middle of that range, to t^7 (the rest below 2^-34.5),
// and needs no reduction by powers of two. Fused or not, the estimate settles the same values
// (every float of [0, 1] was checked against powf with both).
template <bool fused>
[[gnu::always_inline]] inline double estimated_complement_power(float x) {
    constexpr double middle = 0x1.78b56362cef38p-3;  // 1 / (2e)
    constexpr double exp_middle = 0x1.33b28f83395d3p0;
    const double u = (1.0 - static_cast<double>(1.0f - x)) *
                     -base::natural_log_outside_subnormals<complement_log_tail_terms>(static_cast<double>(x));
    const double t = u - middle;
    // Horner's steps over 1 / k!, from k = 7 down.
    const auto step = [t](double inner, double coefficient) { return multiply_add<fused>(t, inner, coefficient); };
    const double series =
        step(step(step(step(step(step(step(1.0 / 5040, 1.0 / 720), 1.0 / 120), 1.0 / 24), 1.0 / 6), 1.0 / 2), 1.0), 1.0);
    return static_cast<double>(x) * (exp_middle * series);
}

// Whether rounding `estimate` (a normal single-precision value in double) to single precision
// is closer than 2^-8 ulp to a tie: over every float of [0, 1], the rounded estimate and powf
// disagree only within 0.0023 ulp of one.
[[gnu::always_inline]] inline bool near_rounding_midpoint(double estimate) {
    constexpr std::uint64_t dropped_mask = (std::uint64_t{1} << 29) - 1;  // the bits a float drops
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    constexpr std::uint64_t margin = std::uint64_t{1} << 21;
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(estimate) & dropped_mask;
    return dropped - (midpoint - margin) < 2 * margin;
}

}  // namespace vantu::stacking
