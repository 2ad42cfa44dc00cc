#pragma once

// The kernel's sine, cosine, arctangent and turn reduction on several lanes at once, giving in
// every lane the bits of the one-value forms in kernel_trig.hpp: the same operations in the same
// order, branches turned into lane selection. Lanes outside the common range (huge, zero,
// infinite or NaN arguments) are redone one at a time by the one-value forms.
//
// `Lanes` supplies the vector: Vector, Bits (unsigned 64-bit lanes of the same size), width,
// load, store, select, all, abs and truncate. A processor build's Lanes derives from
// LaneMembers<Lanes> to have these forms, the two-thirds power of kernel_power_lanes.hpp, the
// whole numbers of kernel_whole_number_lanes.hpp and the bit views they use as its own members.

#include <cstddef>

#include "satellites/toolkit/kernel_power_lanes.hpp"
#include "satellites/toolkit/kernel_whole_number_lanes.hpp"
#include "satellites/toolkit/kernel_trig.hpp"

namespace vantu::satellites::toolkit::trig::lanes {
namespace {

template <class Vector>
struct LaneSineCosine {
    Vector sine;
    Vector cosine;
};

template <class Lanes>
LaneSineCosine<typename Lanes::Vector> sine_cosine(typename Lanes::Vector x) {
    using Vector = typename Lanes::Vector;
    const Vector scaled = x * detail::two_over_pi;
    const Vector shifted = scaled + detail::rounding_shifter;
    const Vector quadrants = shifted - detail::rounding_shifter;
    const Vector r = detail::reduce_by_quadrants(x, quadrants);
    // The low bits of the shifted sum hold the quadrant count, as two's complement.
    auto s_bits = Lanes::bits(detail::sine_near_zero(r)), c_bits = Lanes::bits(detail::cosine_near_zero(r));
    detail::turn_by_quadrant(Lanes::bits(shifted), s_bits, c_bits);
    LaneSineCosine<Vector> result{Lanes::from_bits(s_bits), Lanes::from_bits(c_bits)};
    if (Lanes::all(Lanes::abs(scaled) < detail::quadrant_limit)) return result;
    alignas(64) double in[Lanes::width], sine[Lanes::width], cosine[Lanes::width];
    Lanes::store(in, x);
    Lanes::store(sine, result.sine);
    Lanes::store(cosine, result.cosine);
    for (std::size_t k = 0; k < Lanes::width; ++k) {
        if (std::fabs(in[k] * detail::two_over_pi) < detail::quadrant_limit) continue;
        const SineCosine one = trig::sine_cosine(in[k]);
        sine[k] = one.sine;
        cosine[k] = one.cosine;
    }
    return {Lanes::load(sine), Lanes::load(cosine)};
}

template <class Lanes>
typename Lanes::Vector atan2(typename Lanes::Vector y, typename Lanes::Vector x) {
    using Vector = typename Lanes::Vector;
    const Vector ay = Lanes::abs(y), ax = Lanes::abs(x);
    const auto y_not_above = ay <= ax;
    const Vector t = Lanes::select(y_not_above, ay, ax) / Lanes::select(y_not_above, ax, ay);
    const auto near_zero = t <= detail::tan_pi_over_8;
    const Vector p = detail::arctangent_near_zero(Lanes::select(near_zero, t, (t - 1.0) / (t + 1.0)));
    const Vector unit = Lanes::select(near_zero, p, detail::pi_over_4_high + (p + detail::pi_over_4_low));
    Vector angle = Lanes::select(y_not_above, unit, detail::pi_over_2_whole - (unit - detail::pi_over_2_whole_low));
    // Both coordinates finite and not zero, so their signs are plain comparisons.
    angle = Lanes::select(x < 0.0, detail::pi_whole - (angle - detail::pi_whole_low), angle);
    angle = Lanes::select(y < 0.0, -angle, angle);
    constexpr double infinity = __builtin_huge_val();
    if (Lanes::all((ay > 0.0) & (ay < infinity) & (ax > 0.0) & (ax < infinity))) return angle;
    alignas(64) double ys[Lanes::width], xs[Lanes::width], angles[Lanes::width];
    Lanes::store(ys, y);
    Lanes::store(xs, x);
    Lanes::store(angles, angle);
    for (std::size_t k = 0; k < Lanes::width; ++k) {
        const double a = std::fabs(ys[k]), b = std::fabs(xs[k]);
        if (!(a > 0.0 && a < infinity && b > 0.0 && b < infinity)) angles[k] = trig::atan2(ys[k], xs[k]);
    }
    return Lanes::load(angles);
}

// The quotient by 2 pi only picks the whole turns to take away. A product by the reciprocal is
// within a few units in the last place of it, so it picks the same whole number unless it lies
// within a hair of one; only then is the division done. Up to 2^20 turns those units stay far
// below the hair.
inline constexpr double one_over_two_pi = 1.0 / detail::two_pi;
inline constexpr double quick_turns_limit = 1048576.0;
inline constexpr double whole_turn_hair = 0x1p-28;

template <class Lanes>
typename Lanes::Vector reduce_turns(typename Lanes::Vector x) {
    using Vector = typename Lanes::Vector;
    const Vector near_turns = x * one_over_two_pi;
    // Plus zero, as the one-value form's integer conversion has no negative zero.
    const Vector near_whole = Lanes::truncate(near_turns) + 0.0;
    const Vector fraction = Lanes::abs(near_turns - near_whole);
    if (Lanes::all((Lanes::abs(near_turns) < quick_turns_limit) & (fraction > whole_turn_hair) &
                   (fraction < 1.0 - whole_turn_hair)))
        return detail::less_whole_turns(x, near_whole);
    const Vector turns = x / detail::two_pi;
    const Vector reduced = detail::less_whole_turns(x, Lanes::truncate(turns) + 0.0);
    if (Lanes::all(Lanes::abs(turns) < detail::turns_limit)) return reduced;
    alignas(64) double in[Lanes::width], out[Lanes::width];
    Lanes::store(in, x);
    Lanes::store(out, reduced);
    for (std::size_t k = 0; k < Lanes::width; ++k)
        if (!(std::fabs(in[k] / detail::two_pi) < detail::turns_limit)) out[k] = trig::reduce_turns(in[k]);
    return Lanes::load(out);
}

template <class Lanes>
struct LaneMembers {
    template <class Vector>
    static auto bits(Vector x) {
        return (typename Lanes::Bits)x;
    }
    template <class Bits>
    static auto from_bits(Bits x) {
        return (typename Lanes::Vector)x;
    }
    template <class Vector>
    static LaneSineCosine<Vector> sine_cosine(Vector x) {
        return lanes::sine_cosine<Lanes>(x);
    }
    template <class Vector>
    static Vector atan2(Vector y, Vector x) {
        return lanes::atan2<Lanes>(y, x);
    }
    template <class Vector>
    static Vector reduce_turns(Vector x) {
        return lanes::reduce_turns<Lanes>(x);
    }
    template <class Vector>
    static Vector two_thirds_power(Vector x) {
        return lanes::two_thirds_power<Lanes>(x);
    }
    template <class Vector>
    static Vector whole_number(Vector bits) {
        return lanes::whole_number<Lanes>(bits);
    }
};

}  // namespace
}  // namespace vantu::satellites::toolkit::trig::lanes
