#pragma once

// pow(x, 2.0 / 3.0) on several lanes at once, giving in every lane the bits of libm's pow. libm's
// result is its approximation rounded to nearest, and glibc bounds its pow's error by 0.54 units
// in the last place, so that approximation lies within 0.04 ulp of the exact power (a correctly
// rounded libm's within none). Wherever the exact power lies farther than that from a midpoint
// between two doubles, the nearest double is libm's result. The lanes find that double from a
// guess corrected by an exact residual; lanes near a midpoint, or outside the range worked out
// here, call libm.
//
// `Lanes` supplies what kernel_trig_lanes.hpp asks of it, and broadcast.

#include <cmath>
#include <cstddef>

namespace vantu::satellites::toolkit::trig::lanes {
namespace {

namespace power_detail {

inline constexpr double two_thirds = 2.0 / 3.0;
// two_thirds is 2/3 less exactly 2^-53 / 3, so x^two_thirds is x^(2/3) * (1 - ln(x) 2^-53 / 3).
inline constexpr double two_thirds_shortfall = 0x1p-53 / 3.0;
inline constexpr double smallest = 0x1p-20;
inline constexpr double largest = 0x1p20;
// Distance from a midpoint, in units in the last place, that libm's own error cannot cross.
inline constexpr double midpoint_margin = 1.0 / 16.0;

// Veltkamp's split, for Dekker's exact products with no fused operation: a * b is
// product + error exactly.
template <class Vector>
struct Halves {
    Vector high, low;
};

template <class Vector>
Halves<Vector> split(Vector a) {
    const Vector scaled = a * 134217729.0;
    const Vector high = scaled - (scaled - a);
    return {high, a - high};
}

template <class Vector>
Vector product_error(const Halves<Vector>& a, const Halves<Vector>& b, Vector product) {
    return (((a.high * b.high - product) + a.high * b.low) + a.low * b.high) + a.low * b.low;
}

template <class Vector>
Vector square_error(const Halves<Vector>& a, Vector square) {
    return ((a.high * a.high - square) + 2.0 * (a.high * a.low)) + a.low * a.low;
}

}  // namespace power_detail

template <class Lanes>
typename Lanes::Vector two_thirds_power(typename Lanes::Vector x) {
    using Vector = typename Lanes::Vector;
    using namespace power_detail;
    constexpr double shifter = 0x1p52;  // a small whole number added to it sits in the low bits
    const auto x_bits = Lanes::bits(x);
    // x = 2^e m with m in [1, 2); e + 21 = 3q + r with r in {0, 1, 2}.
    const Vector biased_exponent = Lanes::from_bits((x_bits >> 52) | 0x4330000000000000) - shifter;
    const Vector m = Lanes::from_bits((x_bits & 0x000FFFFFFFFFFFFF) | 0x3FF0000000000000);
    const Vector k = biased_exponent - 1002.0;
    const Vector q = Lanes::truncate((k + 0.5) * (1.0 / 3.0));
    const Vector r = k - 3.0 * q;

    // w near x^(-1/3) = 2^(7 - q) 2^(-r/3) m^(-1/3), then two Newton steps.
    const Vector scale = Lanes::from_bits(Lanes::bits((1030.0 - q) + shifter) << 52);
    const Vector root_of_r = Lanes::select(r == 0.0, Lanes::broadcast(1.0),
                                           Lanes::select(r == 1.0, Lanes::broadcast(0.7937005259840998),
                                                         Lanes::broadcast(0.6299605249474366)));
    const Vector m_root = 1.5370174076746574 + m * (-0.8013642049999827 + m * (0.31296584389155213 + m * -0.04909950604271902));
    Vector w = scale * root_of_r * m_root;
    for (int step = 0; step < 2; ++step) w = w + w * (1.0 - x * (w * w * w)) * (1.0 / 3.0);
    const Vector guess = x * w;

    // The exact power less the guess: the cube root's share from x^2 - guess^3, worked out
    // exactly, and the shortfall of two_thirds from 2/3.
    const Halves<Vector> x_halves = split(x), guess_halves = split(guess);
    const Vector square = x * x, guess_square = guess * guess;
    const Vector cube = guess_square * guess;
    const Vector cube_error = product_error(split(guess_square), guess_halves, cube);
    const Vector residual = (square - cube) + ((square_error(x_halves, square) - cube_error) -
                                               square_error(guess_halves, guess_square) * guess);
    const Vector u = m - 1.5;
    const Vector log_m =
        0.4054594135751559 +
        u * (0.6662312060479894 + u * (-0.22175125239207147 + u * (0.1066843040170348 + u * -0.054862552015630346)));
    const Vector log_x = (biased_exponent - 1023.0) * 0.6931471805599453 + log_m;
    const Vector w_square = w * w;
    const Vector offset = residual * (w_square * w_square) * (1.0 / 3.0) - guess * log_x * two_thirds_shortfall;

    const Vector nearest = guess + offset;
    const Vector miss = (guess - nearest) + offset;
    const auto nearest_bits = Lanes::bits(nearest);
    const Vector unit = Lanes::select(miss < 0.0, nearest - Lanes::from_bits(nearest_bits - 1),
                                      Lanes::from_bits(nearest_bits + 1) - nearest);
    const auto clear = (Lanes::abs(miss) < (0.5 - midpoint_margin) * unit) & (x >= smallest) & (x < largest);
    if (Lanes::all(clear)) return nearest;
    alignas(64) double in[Lanes::width], out[Lanes::width], clear_lanes[Lanes::width];
    Lanes::store(in, x);
    Lanes::store(out, nearest);
    Lanes::store(clear_lanes, Lanes::select(clear, Lanes::broadcast(1.0), Lanes::broadcast(0.0)));
    for (std::size_t lane = 0; lane < Lanes::width; ++lane)
        if (clear_lanes[lane] != 1.0) out[lane] = std::pow(in[lane], two_thirds);
    return Lanes::load(out);
}

}  // namespace
}  // namespace vantu::satellites::toolkit::trig::lanes
