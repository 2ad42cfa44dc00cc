/*
 * Joins fixed-decimal numbers and labels into single-line descriptions, working out scale,
 * rotation and centre from the argument at each call and keeping no state.
 */
#include "core/wcs_repr.hpp"

#include "base/float_text.hpp"

namespace vantu::core {

using base::fixed_decimal_text;

std::string wcs_repr(const Wcs& wcs) {
    // Only declination passes true, which writes its sign even when positive: 41.269 becomes
    // +41.26900.
    return "Wcs(crval=(" + fixed_decimal_text(wcs.crval[0], 5) + ", " + fixed_decimal_text(wcs.crval[1], 5, true) +
           "), scale=" + fixed_decimal_text(scale_arcsec_px(wcs), 3) + "\"/px, rotation=" +
           fixed_decimal_text(rotation_deg(wcs), 2) + "\u00b0)";
}

std::string solution_repr(const Solution& solution) {
    // Computed once because both coordinates come from it.
    const SkyPosition center = solution_center(solution);
    return "Solution(ra=" + fixed_decimal_text(center.ra, 5) + ", dec=" + fixed_decimal_text(center.dec, 5, true) +
           ", scale=" + fixed_decimal_text(scale_arcsec_px(solution.wcs), 3) +
           "\"/px, matched=" + std::to_string(solution.matched_stars) +
           ", rms=" + fixed_decimal_text(solution.rms_arcsec, 2) + "\")";
}

}  // namespace vantu::core
