#pragma once

// The per-sample arithmetic of every curve kind, inline so the application loop can run one
// kind's body without a dispatch per sample. evaluate_stretch_curve goes through the same
// functions, so a planned curve gives the same bits wherever it is evaluated.

#include <algorithm>
#include <cmath>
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

using PreparedCurve = std::variant<IdentityCurve, LinearCurve, PreparedAsinh, MtfCurve, GhsCurve>;

inline PreparedCurve prepare_curve(const StretchCurve& curve) {
    return std::visit(
        [](const auto& kind) -> PreparedCurve {
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, AsinhCurve>)
                return PreparedAsinh{kind, asinh_f32(kind.strength)};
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

// The curve's value in [0, 1] before narrowing, for a finite x.
template <class Prepared>
inline double unit_value(const Prepared& curve, float x) {
    return unit_clamped(unclamped_value(curve, x));
}

// No rescaling by (highlights - shadows): the sample is shifted so shadows land on 0, then
// lifted by 1 - highlights. The automatic midtone is derived with the same shift.
// The quotient is formed and clamped before the tests on f pick a value, so the loop over
// samples vectorises, and in about half the vector steps a clamp of the picked value takes
// (the clamp keeps the 0 and 1 the tests pick, so the bits are the same).
inline double unit_value(const MtfCurve& curve, float x) {
    const double f = static_cast<double>(x - curve.shadows) + (1.0 - static_cast<double>(curve.highlights));
    const double m = curve.midtone;
    const double transferred = unit_clamped((m - 1.0) * f / ((2.0 * m - 1.0) * f - m));
    const double high = f >= 1.0 ? 1.0 : transferred;
    return f <= 0.0 ? 0.0 : high;
}

// A non-finite sample gives 0. Written as selects rather than an early return, so the loop
// over samples can vectorise; the curve itself only ever sees finite samples.
template <class Prepared>
inline float evaluate(const Prepared& curve, float x) {
    const bool finite = std::isfinite(x);
    const float value = static_cast<float>(unit_value(curve, finite ? x : 0.0f));
    return finite ? value : 0.0f;
}

}  // namespace vantu::stretch::kernels
