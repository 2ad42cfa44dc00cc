#pragma once

// The base transform of the generalized hyperbolic stretch and its derivative, in one of five
// forms chosen by b. The sign test precedes the exponential test, so a b just below zero takes
// the integral form.

#include <cmath>

namespace vantu::stretch {

enum class GhsForm { logarithmic, integral, exponential, harmonic, hyperbolic };

inline GhsForm ghs_form(double b) {
    constexpr double tolerance = 1e-8;
    if (std::fabs(1.0 + b) < tolerance) return GhsForm::logarithmic;
    if (b < 0.0) return GhsForm::integral;
    if (std::fabs(b) < tolerance) return GhsForm::exponential;
    if (std::fabs(b - 1.0) < tolerance) return GhsForm::harmonic;
    return GhsForm::hyperbolic;
}

// T(u) for u >= 0.
inline double ghs_transform(double d, double b, double u) {
    switch (ghs_form(b)) {
        case GhsForm::logarithmic: return std::log1p(d * u);
        case GhsForm::integral: return (1.0 - std::pow(1.0 - b * d * u, (1.0 + b) / b)) / (d * (1.0 + b));
        case GhsForm::exponential: return 1.0 - std::exp(-d * u);
        case GhsForm::harmonic: return 1.0 - 1.0 / (d * u + 1.0);
        case GhsForm::hyperbolic: break;
    }
    return 1.0 - std::pow(1.0 + b * d * u, -1.0 / b);
}

// T'(u), used only where the curve is built.
inline double ghs_transform_slope(double d, double b, double u) {
    switch (ghs_form(b)) {
        case GhsForm::logarithmic: return d / (1.0 + d * u);
        case GhsForm::integral: return std::pow(1.0 - b * d * u, 1.0 / b);
        case GhsForm::exponential: return d * std::exp(-d * u);
        case GhsForm::harmonic: {
            const double denominator = 1.0 + d * u;
            return d / (denominator * denominator);
        }
        case GhsForm::hyperbolic: break;
    }
    return d * std::pow(1.0 + b * d * u, -(1.0 + b) / b);
}

}  // namespace vantu::stretch
