/*
 * Checks tone-model parameters and turns explicit models into curves that can be evaluated.
 * resolve_stretch_model dispatches on the model's kind to one resolve overload, which returns a
 * curve or fails with the message for the broken rule. evaluate_stretch_curve prepares a finished
 * curve and runs one sample through the kernels. The strength check also serves the percentile
 * curves built from image analysis.
 */
#include "stretch/stretch_curve.hpp"

#include <cmath>

#include "stretch/curve_kernels.hpp"

namespace vantu::stretch {
namespace {

// 2^-150, the largest double that narrows to a single-precision zero.
constexpr double smallest_strength = 7.006492321624085e-46;

// NaN and infinities fail, and so do equal limits, which would leave a range of zero width.
bool finite_and_increasing(double black, double white) {
    return std::isfinite(black) && std::isfinite(white) && black < white;
}

std::unexpected<StretchError> failure(std::string_view message) { return std::unexpected(stretch_error(message)); }

std::expected<StretchCurve, StretchError> resolve(const IdentityModel&) { return IdentityCurve{}; }

std::expected<StretchCurve, StretchError> resolve(const LinearModel& model) {
    if (!finite_and_increasing(model.black, model.white)) return failure(messages::black_white);
    return LinearCurve{model.black, model.white};
}

std::expected<StretchCurve, StretchError> resolve(const AsinhModel& model) {
    if (!finite_and_increasing(model.black, model.white)) return failure(messages::black_white);
    const auto black = static_cast<float>(model.black), white = static_cast<float>(model.white);
    // Limits that differ as doubles can meet once narrowed: 1.0 and 1.0 + 1e-9 both become 1.0f.
    // Large ones can turn infinite, so the check runs again on the floats.
    if (!finite_and_increasing(black, white)) return failure(messages::black_white_f32);
    auto strength = checked_asinh_strength(model.strength);
    if (!strength) return std::unexpected(std::move(strength).error());
    return AsinhCurve{black, white, *strength};
}

std::expected<StretchCurve, StretchError> resolve(const MtfModel& model) {
    const auto shadows = static_cast<float>(model.shadows), highlights = static_cast<float>(model.highlights);
    // Shadows and highlights must be ordered both before and after narrowing, while the midtone
    // stays a double. A midtone of 1 is refused here, although MtfCurve itself allows it.
    const bool valid = std::isfinite(model.shadows) && std::isfinite(model.midtone) &&
                       std::isfinite(model.highlights) && std::isfinite(shadows) && std::isfinite(highlights) &&
                       model.shadows < model.highlights && shadows < highlights && model.midtone >= 0.0 &&
                       model.midtone < 1.0;
    if (!valid) return failure(messages::mtf_curve);
    return MtfCurve{shadows, highlights, model.midtone};
}

std::expected<StretchCurve, StretchError> resolve(const GhsModel& model) {
    if (auto valid = validate_ghs_parameters(model); !valid) return std::unexpected(std::move(valid).error());
    // expm1(0) is 0, so a zero stretch factor would leave d at 0; it becomes a straight line
    // before any transform is computed.
    if (model.stretch_factor == 0.0) return LinearCurve{model.black, model.white};
    // expm1 keeps the digits that exp(S) - 1 would lose for a small factor.
    const double d = std::expm1(model.stretch_factor);
    const double b = model.local_intensity;
    const double lp = model.protect_shadows, sp = model.symmetry_point, hp = model.protect_highlights;
    // Validation has ensured LP <= SP <= HP, so neither distance is negative.
    const double shadow_distance = sp - lp, highlight_distance = hp - sp;
    const double shadow_transform = ghs_transform(d, b, shadow_distance);
    const double shadow_slope = ghs_transform_slope(d, b, shadow_distance);
    const double highlight_transform = ghs_transform(d, b, highlight_distance);
    const double highlight_slope = ghs_transform_slope(d, b, highlight_distance);
    // The unnormalized curve at 0 and at 1.
    const double offset = (-lp) * shadow_slope - shadow_transform;
    // Beyond the protected points the curve runs on as a straight line with the slope found there.
    // LP 0.1, shadow transform 2 and slope 3 give offset -2.3; HP 0.9, highlight transform 4 and
    // slope 5 give top 4.5, so range is 6.8.
    const double top = (1.0 - hp) * highlight_slope + highlight_transform;
    const double range = top - offset;
    if (!std::isfinite(range) || !(range > 0.0)) return failure(messages::ghs_curve);
    // The values are positional and all doubles, so a swapped pair would still compile; SP comes
    // before LP here, and the shadow value is stored negated.
    return GhsCurve{b,
                    sp,
                    lp,
                    hp,
                    model.black,
                    model.white,
                    d,
                    -shadow_transform,
                    shadow_slope,
                    highlight_transform,
                    highlight_slope,
                    offset,
                    range};
}

// The data-driven kinds still need overloads, because the visit must compile for each alternative
// of the model.
std::expected<StretchCurve, StretchError> resolve(const PercentileAsinhModel&) {
    return failure(messages::data_driven);
}

std::expected<StretchCurve, StretchError> resolve(const AutoMtfModel&) { return failure(messages::data_driven); }

}  // namespace

float evaluate_stretch_curve(const StretchCurve& curve, float x) {
    return std::visit([x](const auto& prepared) { return kernels::evaluate(prepared, x); },
                      kernels::prepare_curve(curve));
}

std::expected<StretchCurve, StretchError> resolve_stretch_model(const StretchModel& model) {
    return std::visit([](const auto& kind) { return resolve(kind); }, model);
}

std::expected<float, StretchError> checked_asinh_strength(double strength) {
    const auto narrowed = static_cast<float>(strength);
    // 2^-150 lies halfway between 0 and the smallest float and rounds to 0, so the strength must
    // exceed it to stay positive once narrowed. A huge double is caught by the test on the
    // narrowed value.
    if (!std::isfinite(strength) || !(strength > smallest_strength) || !std::isfinite(narrowed))
        return failure(messages::asinh_strength);
    return narrowed;
}

std::expected<void, StretchError> validate_ghs_parameters(const GhsModel& model) {
    if (!finite_and_increasing(model.black, model.white)) return failure(messages::black_white);
    const double s = model.stretch_factor, b = model.local_intensity;
    const double sp = model.symmetry_point, lp = model.protect_shadows, hp = model.protect_highlights;
    const bool finite = std::isfinite(s) && std::isfinite(b) && std::isfinite(sp) && std::isfinite(lp) &&
                        std::isfinite(hp);
    // The ordering LP <= SP <= HP may hold with equality, so a protected point can coincide with
    // the symmetry point.
    const bool in_range = finite && s >= 0.0 && s <= 20.0 && b >= -5.0 && b <= 15.0 && sp >= 0.0 && sp <= 1.0 &&
                          lp >= 0.0 && lp <= sp && sp <= hp && hp <= 1.0;
    if (!in_range) return failure(messages::ghs_ranges);
    return {};
}

}  // namespace vantu::stretch
