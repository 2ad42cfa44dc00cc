#pragma once

// x^(1 - x) for x in [0, 1], the exponent formed in single precision, with the bits the C
// library's powf gives. The power is estimated in double precision far more closely than a
// float ulp; rounded to single precision, that is powf's value unless the estimate lies near
// a rounding midpoint, where powf itself may round either way, so only those cases and subnormal or
// out-of-range arguments go to powf. Written without branches or fused steps, so a
// loop over it vectorises and every build gives the same bits.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/natural_log.hpp"

namespace vantu::stacking {

// The smallest argument estimated, the smallest normal float; powf decides below it.
inline constexpr float smallest_estimated_base = 0x1p-126f;

// The logarithm's series tail to z^6 (z = s^2 <= (3 - 2 sqrt 2)^2): its error is below 2^-41.
inline constexpr std::size_t complement_log_tail_terms = 6;

// exp((1 - x) ln x) for x in [2^-126, 1], relative error below 2^-40, far inside the 2^-31
// that deciding the single-precision rounding needs. exp is 2^n e^r with r = z - n ln 2,
// |r| <= ln 2 / 2, and e^r its Taylor series to r^10 (the rest below 2^-42).
[[gnu::always_inline]] inline double estimated_complement_power(float x) {
    constexpr double inverse_ln2 = 0x1.71547652b82fep0;
    constexpr double ln2_hi = 0x1.62e42feep-1;  // n * ln2_hi is exact for |n| < 2^24
    constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
    constexpr double integer_magic = 0x1.8p52;  // adding it rounds to an integer in the low bits

    const double z = static_cast<double>(1.0f - x) *
                     base::natural_log_outside_subnormals<complement_log_tail_terms>(static_cast<double>(x));
    const double shifted = z * inverse_ln2 + integer_magic;
    const double n = shifted - integer_magic;
    const double r = (z - n * ln2_hi) - n * ln2_lo;
    const double series =
        1.0 + r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720 +
        r * (1.0 / 5040 + r * (1.0 / 40320 + r * (1.0 / 362880 + r * (1.0 / 3628800))))))))));
    // 2^n from the integer in the low bits of `shifted`, for -1022 <= n <= 1023.
    const std::uint64_t scale_bits = (std::bit_cast<std::uint64_t>(shifted) << 52) + (std::uint64_t{1023} << 52);
    return series * std::bit_cast<double>(scale_bits);
}

// Whether rounding `estimate` (a normal single-precision value in double) to single precision
// is closer than 2^-7 ulp to a tie; powf's own rounding was seen at most 0.0017 ulp from one.
[[gnu::always_inline]] inline bool near_rounding_midpoint(double estimate) {
    constexpr std::uint64_t dropped_mask = (std::uint64_t{1} << 29) - 1;  // the bits a float drops
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    constexpr std::uint64_t margin = std::uint64_t{1} << 22;
    const std::uint64_t dropped = std::bit_cast<std::uint64_t>(estimate) & dropped_mask;
    return dropped - (midpoint - margin) < 2 * margin;
}

}  // namespace vantu::stacking
