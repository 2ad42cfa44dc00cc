/*
 * Accepts or rejects the options before a composition uses them, reporting only the first failure
 * found: percentiles and sample budget, then the display-referred conflict.
 */
#include "stacking/color/composition_options.hpp"

#include <cmath>
#include <string>

#include "stacking/color/composition_messages.hpp"

namespace vantu::stacking {

std::expected<void, StackError> validate_composition_options(const CompositionOptions& options) {
    // Outside percentile mode the levels go unchecked, so even NaN passes.
    if (options.normalization != ColorNormalization::Percentile) return {};
    const float black = options.black_percentile, white = options.white_percentile;
    // Strictly below, since equal fractions such as 0.5 and 0.5 would pick the same element for
    // both levels.
    const bool valid = std::isfinite(black) && std::isfinite(white) && options.normalization_samples > 0 &&
                       black >= 0.0f && black < white && white <= 1.0f;
    if (!valid) return std::unexpected(StackError::color_composition(std::string(composition_messages::percentiles)));
    if (options.display_referred)
        return std::unexpected(
            StackError::color_composition(std::string(composition_messages::display_referred_normalization)));
    return {};
}

}  // namespace vantu::stacking
