#include "core/solve/match_significance.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <boost/math/special_functions/beta.hpp>

#include "base/float_text.hpp"

namespace vantu::core {

double binomial_upper_tail(std::uint64_t matched, std::uint64_t tried, double p) {
    if (matched == 0) return 1.0;
    if (matched > tried || !(p > 0.0)) return 0.0;
    if (p >= 1.0) return 1.0;
    // The regularized incomplete beta I_p(k, n − k + 1) is the tail from k on.
    return boost::math::ibeta(double(matched), double(tried - matched + 1), p);
}

ChanceMatches chance_matches(const PlateFit& fit, const PixelAffine& transform, std::size_t image_stars,
                             const ReferenceSet& references, double radius, double correspondences,
                             const SolveHint& hint, std::uint32_t width, std::uint32_t height) {
    // The reference stars that the fitted transform places inside the image.
    const double det = transform.a * transform.e - transform.b * transform.d;
    std::size_t inside = 0;
    for (const PlanePoint& point : references.points) {
        const double X = point.x - transform.c, Y = point.y - transform.f;
        const double x = (transform.e * X - transform.b * Y) / det, y = (transform.a * Y - transform.d * X) / det;
        if (x >= 0.0 && x <= width && y >= 0.0 && y <= height) ++inside;
    }
    const double area = std::abs(det) * double(width) * double(height);
    const double density = double(std::max<std::uint64_t>(inside, fit.matched_stars)) / area;
    // Matches come from the refinement's radius, or from four fitted pixels after a SIP fit.
    const double match_radius = std::max(radius, 4.0 * std::sqrt(std::abs(det)));
    double per_star = -std::expm1(-density * std::numbers::pi * match_radius * match_radius);
    if (!std::isfinite(per_star)) per_star = 1.0;  // a degenerate footprint tells nothing apart
    const double trials = correspondences * std::max(hint.hypotheses, 1.0);
    const double tail = binomial_upper_tail(fit.matched_stars, image_stars, per_star);
    return {image_stars, per_star * double(image_stars), trials, std::min(1.0, trials * tail)};
}

bool plate_fit_significant(const PlateFit& fit) { return fit.chance.false_alarm < false_alarm_rate; }

std::optional<CoreError> plate_fit_refusal(const PlateFit& fit, double scale_arcsec_px) {
    if (!plate_fit_acceptable(fit, scale_arcsec_px))
        return CoreError::solve("weak fit: " + std::to_string(fit.matched_stars) + " matched stars with rms " +
                                base::format_fixed(fit.rms_arcsec, 2) +
                                " arcsec; need at least 12 matched stars with rms under " +
                                base::format_fixed(2.0 * scale_arcsec_px, 2) + " arcsec");
    if (!plate_fit_significant(fit))
        return CoreError::solve("match not significant: " + std::to_string(fit.matched_stars) + " of " +
                                std::to_string(fit.chance.image_stars) + " stars matched where chance gives " +
                                base::format_fixed(fit.chance.expected, 1) + " (false-alarm probability " +
                                base::format_scientific(fit.chance.false_alarm, 1) + " over " +
                                base::format_fixed(fit.chance.correspondences, 0) + " correspondences tried)");
    return std::nullopt;
}

}  // namespace vantu::core
