/*
 * Weighs a match count against luck. The fitted transform gives the density of reference stars
 * over the image, the density and match radius give one star's chance of an accidental partner,
 * and the binomial tail multiplied by the number of trials gives the false-alarm probability that
 * the final test compares with the rate.
 */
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
    // Rejecting matched > tried here also keeps the unsigned tried - matched + 1 below from
    // wrapping.
    if (matched > tried || !(p > 0.0)) return 0.0;
    if (p >= 1.0) return 1.0;
    // The regularized incomplete beta I_p(k, n − k + 1) is the tail from k on.
    return boost::math::ibeta(double(matched), double(tried - matched + 1), p);
}

ChanceMatches chance_of_matching(std::uint64_t matched, std::uint64_t tried, double density, double radius,
                                 double trials) {
    // The chance of at least one partner in the circle when partners are spread at random. With
    // density 0.001 and radius 4 it is 1 - exp(-0.0503), about 0.049, so 200 stars expect about
    // 9.8 matches. expm1 keeps the digits that subtracting from 1 would lose for tiny exponents.
    double per_star = -std::expm1(-density * std::numbers::pi * radius * radius);
    if (!std::isfinite(per_star)) per_star = 1.0;  // a degenerate footprint tells nothing apart
    const double tail = binomial_upper_tail(matched, tried, per_star);
    return {tried, per_star * double(tried), trials, std::min(1.0, trials * tail)};
}

std::string chance_match_text(std::uint64_t matched, const ChanceMatches& chance, std::string_view what) {
    return std::to_string(matched) + " of " + std::to_string(chance.image_stars) + " stars matched where chance gives " +
           base::format_fixed(chance.expected, 1) + " (false-alarm probability " +
           base::format_scientific(chance.false_alarm, 1) + " over " + base::format_fixed(chance.correspondences, 0) +
           " " + std::string(what) + " tried)";
}

ChanceMatches chance_matches(const PlateFit& fit, const PixelAffine& transform, std::size_t image_stars,
                             const ReferenceSet& references, double radius, double correspondences,
                             const SolveHint& hint, std::uint32_t width, std::uint32_t height) {
    // The reference stars that the fitted transform places inside the image.
    const double det = transform.a * transform.e - transform.b * transform.d;
    // Stays 0 when the transform has no inverse; the matched count then supplies the density.
    std::size_t inside = 0;
    if (const auto to_image = inverse_affine(transform))
        for (const PlanePoint& point : references.points) {
            const auto [x, y] = to_image->apply(point.x, point.y);
            if (x >= 0.0 && x <= width && y >= 0.0 && y <= height) ++inside;
        }
    // The determinant is the plane area of one pixel, so this is the image's area on the reference
    // plane.
    const double area = std::abs(det) * double(width) * double(height);
    // Taking the larger count keeps the density from falling below what the fit itself matched: 50
    // inside and 60 matched counts as 60.
    const double density = double(std::max<std::uint64_t>(inside, fit.matched_stars)) / area;
    // Matches come from the refinement's radius, or from the match radius in fitted pixels after a SIP fit.
    const double match_radius = std::max(radius, match_radius_px * std::sqrt(std::abs(det)));
    return chance_of_matching(fit.matched_stars, image_stars, density, match_radius,
                              correspondences * std::max(hint.hypotheses, 1.0));
}

// The default false_alarm of 1 fails this test, so a fit whose chance was not set is not
// significant.
bool plate_fit_significant(const PlateFit& fit) { return fit.chance.false_alarm < false_alarm_rate; }

}  // namespace vantu::core
