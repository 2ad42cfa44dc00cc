#pragma once

// Whether a plate fit is a solution: enough matched stars, a small enough rms, and far more
// matches than chance gives (match_significance.hpp). Every matcher asks here.

#include <cstdint>
#include <optional>

#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

inline constexpr std::uint64_t minimum_matched_stars = 12;
inline constexpr double maximum_rms_in_scales = 2.0;  // rms under this many times the pixel scale

struct AcceptanceRule {
    std::uint64_t min_matched_stars = minimum_matched_stars;
    double max_rms_in_scales = maximum_rms_in_scales;
};

// The counts and rms of the rule: needed, not enough (a chance match can meet them). Cheap:
// a matcher asks before it computes the fit's chance.
bool plate_fit_meets_rule(const PlateFit& fit, double scale_arcsec_px, const AcceptanceRule& rule = {});

// Why a fit is refused (weak, or owing its matches to chance), or none when it is a solution.
std::optional<CoreError> plate_fit_refusal(const PlateFit& fit, double scale_arcsec_px,
                                           const AcceptanceRule& rule = {});

}  // namespace vantu::core
