#pragma once

// The clipped straight-line fit of a star's instrumental colour -2.5 log10(C / G) against
// its Gaia BP - RP.

#include <cstddef>
#include <expected>
#include <span>

#include "stacking/color_calibration/star_photometry.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct ColorFit {
    double intercept = 0.0;
    double slope = 0.0;
    double scatter = 0.0;
    std::uint64_t stars = 0;  // the points of the final fit
};

struct ColorFitLimits {
    float color_min;
    float color_max;
    double clip_sigma;
    std::size_t min_fit_stars;
};

enum class FitChannel { red, blue };

// Fits over the stars with color_min <= bp_rp <= color_max and marks the stars of the final
// fit (in_red_fit or in_blue_fit).
std::expected<ColorFit, StackError> fit_color_line(std::span<MeasuredColorStar> stars, const ColorFitLimits& limits,
                                                   FitChannel channel);

}  // namespace vantu::stacking
