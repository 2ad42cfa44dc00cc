#pragma once

// The per-sample arithmetic of every curve kind, inline so the application loop can run one
// kind's body without a dispatch per sample. evaluate_stretch_curve goes through the same
// functions, so a planned curve gives the same bits wherever it is evaluated.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "stretch/asinh_kernels.hpp"
#include "stretch/ghs_transform.hpp"
#include "stretch/stretch_curve.hpp"

namespace vantu::stretch::kernels {

// The one single-precision inverse hyperbolic sine of the stretch. A single sample goes
// through the same kernel as a run, so it gets the same bits.
inline float asinh_f32(float value) {
    float result;
    asinh_kernels().asinh_samples(&value, &result, 1);
    return result;
}

// An asinh curve with asinh(strength) computed once.
struct PreparedAsinh {
    AsinhCurve curve;
    float asinh_strength;
};

// An MTF curve with the shifted samples y = x - shadows at which its clamped ends begin: the
// curve is 0 where y <= dark_end and 1 where y >= light_end (NaN where no y is), so the tests
// on f = y + (1 - highlights) become tests on y, in single precision like the value they pick.
struct PreparedMtf {
    MtfCurve curve;
    float dark_end;
    float light_end;
};

// The float of [-inf, +inf] at position k of their order, k in [-2^31 + 2^23, 2^31 - 2^23]
// (both zeros at 0, which every test below gives alike).
inline float ordered_float(std::int64_t k) {
    const auto magnitude = static_cast<std::uint32_t>(k < 0 ? -k : k);
    return std::bit_cast<float>(k < 0 ? magnitude | 0x80000000u : magnitude);
}

// The least float y for which `holds(y)` does, given that it holds for every float above one
// for which it holds; NaN when it holds for none. 32 steps of bisection over the floats' order.
template <class Test>
float least_float_where(Test holds) {
    constexpr std::int64_t infinity = 0x7f800000;
    if (!holds(ordered_float(infinity))) return std::numeric_limits<float>::quiet_NaN();
    std::int64_t below = -infinity - 1, at = infinity;  // holds(below) is false, holds(at) true
    while (at - below > 1) {
        const std::int64_t middle = below + (at - below) / 2;
        (holds(ordered_float(middle)) ? at : below) = middle;
    }
    return ordered_float(at);
}

inline double mtf_shift(const MtfCurve& curve, float y) {
    return static_cast<double>(y) + (1.0 - static_cast<double>(curve.highlights));
}

inline PreparedMtf prepare_mtf(const MtfCurve& curve) {
    const float light_end = least_float_where([&](float y) { return mtf_shift(curve, y) >= 1.0; });
    // The greatest y with f <= 0, as the least -y.
    const float dark_end = -least_float_where([&](float z) { return mtf_shift(curve, -z) <= 0.0; });
    return {curve, dark_end, light_end};
}

using PreparedCurve = std::variant<IdentityCurve, LinearCurve, PreparedAsinh, PreparedMtf, GhsCurve>;

inline PreparedCurve prepare_curve(const StretchCurve& curve) {
    return std::visit(
        [](const auto& kind) -> PreparedCurve {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, AsinhCurve>)
                return PreparedAsinh{kind, asinh_f32(kind.strength)};
            else if constexpr (std::is_same_v<Kind, MtfCurve>)
                return prepare_mtf(kind);
            else
                return kind;
        },
        curve);
}

// v before the final clamp, for a finite x.
inline double unclamped_value(const IdentityCurve&, float x) { return x; }

inline double unclamped_value(const LinearCurve& curve, float x) {
    return (static_cast<double>(x) - curve.black) / (curve.white - curve.black);
}

// The asinh curve in its three steps, so the application loop can take asinh over a run of
// samples at once: the argument of asinh, asinh, and the value from asinh of the argument.
inline float asinh_argument(const PreparedAsinh& prepared, float x) {
    const AsinhCurve& curve = prepared.curve;
    float t = (x - curve.black) / (curve.white - curve.black);
    t = t > 0.0f ? t : 0.0f;  // a NaN t becomes 0 too
    return t * curve.strength;
}

// The quotient in single precision, then widened.
inline float asinh_value(const PreparedAsinh& prepared, float asinh_of_argument) {
    return asinh_of_argument / prepared.asinh_strength;
}

inline double unclamped_value(const PreparedAsinh& prepared, float x) {
    return asinh_value(prepared, asinh_f32(asinh_argument(prepared, x)));
}

inline double unclamped_value(const GhsCurve& curve, float x) {
    double g = (static_cast<double>(x) - curve.black) / (curve.white - curve.black);
    g = std::min(std::max(g, 0.0), 1.0);
    const double b = curve.local_intensity;
    double m;
    if (g < curve.protect_shadows)
        m = (g - curve.protect_shadows) * curve.shadow_slope + curve.shadow_value;
    else if (g < curve.symmetry_point)
        m = -ghs_transform(curve.d, b, curve.symmetry_point - g);
    else if (g < curve.protect_highlights)
        m = ghs_transform(curve.d, b, g - curve.symmetry_point);
    else
        m = (g - curve.protect_highlights) * curve.highlight_slope + curve.highlight_value;
    return (m - curve.offset) / curve.range;
}

// max(0, v) first, so a NaN v gives 0, then min(1, v).
inline double unit_clamped(double v) { return std::min(std::max(0.0, v), 1.0); }

// unit_clamped, then narrowed.
inline float clamp_to_unit(double v) { return static_cast<float>(unit_clamped(v)); }

// The curve's value in [0, 1], narrowed, for a finite x.
template <class Prepared>
inline float narrowed_unit_value(const Prepared& curve, float x) {
    return clamp_to_unit(unclamped_value(curve, x));
}

// No rescaling by (highlights - shadows): the sample is shifted so shadows land on 0, then
// lifted by 1 - highlights. The automatic midtone is derived with the same shift.
// The quotient is narrowed, then clamped, and the ends picked, all in single precision
// (narrowing keeps the clamp's 0 and 1 and the order, so the bits are those of clamping in
// double): the loop over samples then runs eight lanes a step where it can, with masks of one width.
inline float narrowed_unit_value(const PreparedMtf& prepared, float x) {
    const MtfCurve& curve = prepared.curve;
    const float y = x - curve.shadows;
    const double f = mtf_shift(curve, y);
    const double m = curve.midtone;
    const auto quotient = static_cast<float>((m - 1.0) * f / ((2.0 * m - 1.0) * f - m));
    // Clamped to [0, 1] on its bits as integers, which order the non-negative floats and put
    // every negative one (-0 too) below +0; a NaN quotient gives 0, as max(0, NaN) does.
    constexpr std::int32_t one_bits = 0x3f800000;
    const std::int32_t bits = std::min(std::max(std::bit_cast<std::int32_t>(quotient), 0), one_bits);
    const float transferred = std::isnan(quotient) ? 0.0f : std::bit_cast<float>(bits);
    const float light = y >= prepared.light_end ? 1.0f : transferred;
    return y <= prepared.dark_end ? 0.0f : light;
}

// A non-finite sample gives 0. Written as selects rather than an early return, so the loop
// over samples can vectorise; the curve itself only ever sees finite samples.
template <class Prepared>
inline float evaluate(const Prepared& curve, float x) {
    const bool finite = std::isfinite(x);
    const float value = narrowed_unit_value(curve, finite ? x : 0.0f);
    return finite ? value : 0.0f;
}

}  // namespace vantu::stretch::kernels
