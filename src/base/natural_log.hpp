#pragma once

// The natural logarithm in double precision, within 1 ulp of the C library's, written without
// branches, calls or fused steps so that a loop over it vectorises and every processor build
// gives the same bits. Use it wherever several builds must agree on a logarithm.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

namespace vantu::base {

// The coefficients 2 / (2j + 1), j = 1 ... 11, of the odd series' tail R(z).
inline constexpr double log_tail_coefficients[] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13,
                                                   2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23};

// z (c1 + z (c2 + ... + z c11)), innermost first: the whole tail keeps the logarithm within 1 ulp.
template <std::size_t next = 0>
[[gnu::always_inline]] inline double log_series_tail(double z) {
    if constexpr (next + 1 == std::size(log_tail_coefficients))
        return z * log_tail_coefficients[next];
    else
        return z * (log_tail_coefficients[next] + log_series_tail<next + 1>(z));
}

// log(x) - offset * ln 2 for an x that is not a positive subnormal.
// x = 2^k * m with m in [sqrt(1/2), sqrt(2)); with f = m - 1 and s = f / (2 + f),
// log(m) = log((1 + s) / (1 - s)) = 2s + s * R(s^2), R the odd series' tail, and
// 2s = f - hfsq + s * hfsq with hfsq = f^2 / 2, which keeps the rounding of the small terms
// apart from f. k * ln 2 is split so that k * ln2_hi is exact.
[[gnu::always_inline]] inline double offset_natural_log(double x, double offset) {
    constexpr double ln2_hi = 0x1.62e42feep-1;
    constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
    constexpr std::uint64_t sqrt_half_bits = 0x3fe6a09e667f3bcdull;
    // double(k) for small integers k without a conversion instruction AVX2 lacks.
    constexpr std::uint64_t integer_magic_bits = 0x4338000000000000ull;
    constexpr double integer_magic = 0x1.8p52;
    constexpr double inf = std::numeric_limits<double>::infinity();

    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::int64_t k = std::int64_t(bits - sqrt_half_bits) >> 52;
    const double m = std::bit_cast<double>(bits - (std::uint64_t(k) << 52));
    const double k_value = (std::bit_cast<double>(integer_magic_bits + std::uint64_t(k)) - integer_magic) - offset;

    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double tail = log_series_tail(z);
    const double hfsq = 0.5 * f * f;
    const double y = k_value * ln2_hi - ((hfsq - (s * (hfsq + tail) + k_value * ln2_lo)) - f);

    // Selections between values already formed, so that a vector loop blends them.
    const double doubled = x + x;  // +inf stays, a NaN stays a NaN
    const double zero_or_negative = x == 0.0 ? -inf : std::numeric_limits<double>::quiet_NaN();
    const double finite_or_special = x > 0.0 ? y : zero_or_negative;
    return x < inf ? finite_or_special : doubled;
}

// Positive subnormals are scaled into the normal range first.
[[gnu::always_inline]] inline double natural_log(double x) {
    const bool subnormal = x < 0x1p-1022;
    return offset_natural_log(x * (subnormal ? 0x1p54 : 1.0), subnormal ? 54.0 : 0.0);
}

// natural_log without the scaling step, for callers that never keep the value of a positive
// subnormal; every other argument gives natural_log's bits.
[[gnu::always_inline]] inline double natural_log_outside_subnormals(double x) { return offset_natural_log(x, 0.0); }

}  // namespace vantu::base
