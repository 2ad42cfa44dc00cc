/*
 * Builds one-line texts by joining numbers rounded to fixed decimals, with scale and rotation
 * computed from the Wcs on each call.
 */
#include "core/wcs/wcs_repr.hpp"

#include "base/float_text.hpp"

namespace vantu::core {

using base::format_fixed;

std::string wcs_repr(const Wcs& wcs) {
    // The true argument forces the plus sign on a northern declination, as in +41.26900.
    return "Wcs(crval=(" + format_fixed(wcs.crval[0], 5) + ", " + format_fixed(wcs.crval[1], 5, true) +
           "), scale=" + format_fixed(scale_arcsec_px(wcs), 3) + "\"/px, rotation=" +
           format_fixed(rotation_deg(wcs), 2) + "\u00b0)";
}

std::string solution_repr(const Solution& solution) {
    // The position shown is the solution's centre, not its crval.
    const SkyPosition center = solution_center(solution);
    return "Solution(ra=" + format_fixed(center.ra, 5) + ", dec=" + format_fixed(center.dec, 5, true) +
           ", scale=" + format_fixed(scale_arcsec_px(solution.wcs), 3) +
           "\"/px, matched=" + std::to_string(solution.matched_stars) +
           ", rms=" + format_fixed(solution.rms_arcsec, 2) + "\")";
}

}  // namespace vantu::core
