/*
 * Decides in two stages whether a fit counts as a solution: first the star count and rms, then the
 * false-alarm probability stored in the fit. A refusal carries a message with the numbers that
 * caused it.
 */
#include "core/solve/plate_fit_acceptance.hpp"

#include <string>

#include "base/float_text.hpp"
#include "core/solve/match_significance.hpp"

namespace vantu::core {

bool plate_fit_meets_rule(const PlateFit& fit, double scale_arcsec_px, const AcceptanceRule& rule) {
    // With the default rule and a scale of 1.5 arcsec per pixel, 12 stars with rms below 3.0 pass;
    // a NaN rms fails the comparison.
    return fit.matched_stars >= rule.min_matched_stars && fit.rms_arcsec < rule.max_rms_in_scales * scale_arcsec_px;
}

std::optional<CoreError> plate_fit_refusal(const PlateFit& fit, double scale_arcsec_px, const AcceptanceRule& rule) {
    if (!plate_fit_meets_rule(fit, scale_arcsec_px, rule))
        return CoreError::solve("weak fit: " + std::to_string(fit.matched_stars) + " matched stars with rms " +
                                base::format_fixed(fit.rms_arcsec, 2) + " arcsec; need at least " +
                                std::to_string(rule.min_matched_stars) + " matched stars with rms under " +
                                base::format_fixed(rule.max_rms_in_scales * scale_arcsec_px, 2) + " arcsec");
    // Reads fit.chance, which the matcher must have filled in beforehand.
    if (!plate_fit_significant(fit))
        return CoreError::solve("match not significant: " +
                                chance_match_text(fit.matched_stars, fit.chance, "correspondences"));
    return std::nullopt;
}

}  // namespace vantu::core
