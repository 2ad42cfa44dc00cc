#pragma once

// Resolved tone curves and their evaluation. A curve is a plain value: copied freely, holding
// nothing of an image. Colour composition evaluates planned curves through this header too,
// so every caller gets the same arithmetic and the same bits.

#include <expected>
#include <variant>

#include "stretch/stretch_error.hpp"
#include "stretch/stretch_model.hpp"

namespace vantu::stretch {

struct IdentityCurve {};

// black < white, both finite.
struct LinearCurve {
    double black;
    double white;
};

// Finite black < white and strength > 0, all single precision.
struct AsinhCurve {
    float black;
    float white;
    float strength;
};

// Finite shadows < highlights; 0 <= midtone <= 1.
struct MtfCurve {
    float shadows;
    float highlights;
    double midtone;
};

// The normalized generalized hyperbolic stretch; d and the six values after it are derived
// once, when the curve is built.
struct GhsCurve {
    double local_intensity;     // b
    double symmetry_point;      // SP
    double protect_shadows;     // LP
    double protect_highlights;  // HP
    double black;
    double white;
    double d;  // e^S - 1
    double shadow_value;
    double shadow_slope;
    double highlight_value;
    double highlight_slope;
    double offset;
    double range;
};

using StretchCurve = std::variant<IdentityCurve, LinearCurve, AsinhCurve, MtfCurve, GhsCurve>;

// The curve's value at x in [0, 1]; a non-finite x gives 0. Pure and allocation-free.
float evaluate_stretch_curve(const StretchCurve& curve, float x);

// The curve of an explicit model; a data-driven model needs image analysis and fails here.
std::expected<StretchCurve, StretchError> resolve_stretch_model(const StretchModel& model);

// The single-precision strength of an asinh curve: finite, above 2^-150 and finite once
// narrowed, or the strength error. Explicit and percentile asinh models share it.
std::expected<float, StretchError> checked_asinh_strength(double strength);

// The ghs model's checks of its parameters, black and white first.
std::expected<void, StretchError> validate_ghs_parameters(const GhsModel& model);

}  // namespace vantu::stretch
