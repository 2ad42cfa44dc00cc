#pragma once

// x^(1 - x) for x in [0, 1], the exponent formed in single precision, with the bits the C
// library's powf gives. The power is estimated in double precision far more closely than a
// float ulp; rounded to single precision, that is powf's value unless the estimate lies near
// a rounding midpoint, where powf itself may round either way, so only those cases and
// subnormal or out-of-range results go to powf. Written without branches, so a loop over it
// vectorises; the estimates with and without fused steps differ in their last bits but settle
// the same values, so every build gives the same bits.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/natural_log.hpp"

namespace vantu::stacking {

// a b + c, in one rounding or two. Builds with a fused multiply-add take it: it halves the
// steps of the series' dependent chains, where the others would call the C library's.
template <bool fused>
[[gnu::always_inline]] inline double multiply_add(double a, double b, double c) {
    if constexpr (fused)
        return std::fma(a, b, c);
    else
        return a * b + c;
}

// x = 2^k m with m in [sqrt(1/2), sqrt(2)), taken apart on the float's bits, eight lanes to a
// vector where the double steps take four.
struct ReducedFloat {
    std::int32_t k;
    float m;
};

[[gnu::always_inline]] inline ReducedFloat reduced_float(float x) {
    constexpr std::uint32_t sqrt_half_bits = 0x3f3504f3u;  // the float below sqrt(1/2)
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::int32_t k = std::int32_t(bits - sqrt_half_bits) >> 23;
    return {k, std::bit_cast<float>(bits - (std::uint32_t(k) << 23))};
}

// s = (m - 1) / (m + 1) of x's reduced m: the log's one division, which a loop of its own
// keeps apart from the series' dependent steps.
[[gnu::always_inline]] inline double log_quotient(float x) {
    const double f = static_cast<double>(reduced_float(x).m - 1.0f);  // exact
    return f / (2.0 + f);
}

// ln x for a float x that is positive and normal and its log_quotient s, within 2^-35.6 (a
// finite value for any other float): ln m = 2 atanh s = s (2 + z Q(z)), z = s^2 <=
// (3 - 2 sqrt 2)^2, Q the odd series to z^4: the terms left out sum to below
// 2/13 s^13 / (1 - z) < 2^-35.7. k ln 2 is rounded once.
template <bool fused>
[[gnu::always_inline]] inline double complement_log(float x, double s) {
    constexpr double ln2 = 0x1.62e42fefa39efp-1;
    const double z = s * s;
    const auto step = [z](double inner, double coefficient) { return multiply_add<fused>(z, inner, coefficient); };
    constexpr const double* c = base::log_tail_coefficients;
    const double q = step(step(step(step(c[4], c[3]), c[2]), c[1]), c[0]);
    return multiply_add<fused>(static_cast<double>(reduced_float(x).k), ln2, s * multiply_add<fused>(z, q, 2.0));
}

// u = (1 - y)(-ln x) with y = 1 - x rounded to single precision, so that x^y = x e^u, from x
// and its log_quotient s. For x in [0, 1], 1 - y is exact and close to x, and u lies in
// [0, 1/e]; for x > 1, u < 0.
template <bool fused>
[[gnu::always_inline]] inline double complement_exponent(float x, double s) {
    return (static_cast<double>(1.0f - x) - 1.0) * complement_log<fused>(x, s);
}

template <bool fused>
[[gnu::always_inline]] inline double complement_exponent(float x) {
    return complement_exponent<fused>(x, log_quotient(x));
}

// x^y = x e^u from x in [2^-126, 1] and its complement_exponent u, relative error below 2^-34,
// inside the 2^-32 that deciding the single-precision rounding needs: e^u is its Taylor series
// about the middle of [0, 1/e], to t^7 (the rest below 2^-34.5), and needs no reduction by
// powers of two. NaN where u < 0, outside the series' range. Fused or not, the estimate
// settles the same values (every float of [0, 1] was checked against powf with both).
template <bool fused>
[[gnu::always_inline]] inline double estimated_complement_power(float x, double u) {
    constexpr double middle = 0x1.78b56362cef38p-3;  // 1 / (2e)
    constexpr double exp_middle = 0x1.33b28f83395d3p0;
    const double t = u - middle;
    // Estrin's scheme over e^middle / k!, k = 0 to 7: pairs, then pairs of pairs, so the
    // dependent chain is three multiply-adds deep rather than Horner's seven.
    constexpr double c0 = exp_middle, c1 = exp_middle, c2 = exp_middle / 2, c3 = exp_middle / 6,
                     c4 = exp_middle / 24, c5 = exp_middle / 120, c6 = exp_middle / 720, c7 = exp_middle / 5040;
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double low = multiply_add<fused>(multiply_add<fused>(t, c3, c2), t2, multiply_add<fused>(t, c1, c0));
    const double high = multiply_add<fused>(multiply_add<fused>(t, c7, c6), t2, multiply_add<fused>(t, c5, c4));
    const double series = multiply_add<fused>(high, t4, low);
    return u >= 0.0 ? static_cast<double>(x) * series : std::numeric_limits<double>::quiet_NaN();
}

template <bool fused>
[[gnu::always_inline]] inline double estimated_complement_power(float x) {
    return estimated_complement_power<fused>(x, complement_exponent<fused>(x));
}

// Whether rounding `estimate` (a normal single-precision value in double) to single precision
// is closer than 2^-8 ulp to a tie: over every float of [0, 1], the rounded estimate and powf
// disagree only within 0.0023 ulp of one.
[[gnu::always_inline]] inline bool near_rounding_midpoint(double estimate) {
    constexpr std::uint64_t dropped_mask = (std::uint64_t{1} << 29) - 1;  // the bits a float drops
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    constexpr std::uint64_t margin = std::uint64_t{1} << 21;
    // The dropped bits less (midpoint - margin), wrapped within them: below 2 margin exactly
    // when the dropped bits lie within margin of the midpoint. The wrapped value is small
    // enough for a signed compare, which vector units have for 64-bit lanes.
    const auto shifted = static_cast<std::int64_t>((std::bit_cast<std::uint64_t>(estimate) - (midpoint - margin)) &
                                                   dropped_mask);
    return shifted < static_cast<std::int64_t>(2 * margin);
}

// powf(x, 1 - x) for any float x with complement_exponent u, where the estimate settles its
// rounding; else NaN. Zeros are their own power (0^1); every result below the normal range,
// and every NaN estimate, is left to powf. The tests are on double values, so a vector loop
// keeps its masks in one width.
template <bool fused>
[[gnu::always_inline]] inline double settled_complement_power(float x, double u) {
    constexpr double smallest_normal_float = 0x1p-126;
    const double estimate = estimated_complement_power<fused>(x, u);
    const bool normal = estimate >= smallest_normal_float;  // false for a NaN
    const bool settled = (normal & !near_rounding_midpoint(estimate)) | (estimate == 0.0);
    return settled ? estimate : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace vantu::stacking
