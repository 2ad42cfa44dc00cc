/*
 * Turns the two sigma limits and the frame count into lookup tables, so that the passes index by
 * count instead of evaluating distributions per sample. The limits become normal tail
 * probabilities, and these become Student t bounds for each peer count. The same limits also give
 * one factor that undoes the variance lost by clipping.
 */
#include "stacking/batch/rejection_thresholds.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/math/distributions/students_t.hpp>

namespace vantu::stacking {
namespace {

constexpr double sqrt_two = 1.4142135623730951;

// erfc of the negated argument keeps small lower-tail values accurate, where 1 minus the upper
// part would round to 0.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / sqrt_two); }
double normal_density(double z) { return std::exp(-z * z / 2.0) / 2.5066282746310007; }

// How far below the mean, in peer deviations, the lower tail of `probability` begins. A sigma
// of about 37.5 or more has a normal tail below the smallest normal double, where the quantile
// is not finite: that side's bound lies at infinity and clips nothing.
double student_t_tail_bound(double degrees_of_freedom, double probability) {
    if (probability < std::numeric_limits<double>::min()) return std::numeric_limits<double>::infinity();
    try {
        // The quantile of a probability below one half is negative, so the sign is flipped to give
        // a distance below the mean.
        return -boost::math::quantile(boost::math::students_t_distribution<double>(degrees_of_freedom), probability);
    } catch (const std::exception&) {
        throw std::logic_error("at least two peers give valid predictive parameters");
    }
}

// E[max^2] of j standard normal values by the rectangle rule on [-8, 8] in steps of 0.01.
std::vector<double> max_square_expectations(std::size_t frame_count) {
    constexpr int points = 1601;
    std::vector<double> z(points), density(points), cdf(points);
    for (int k = 0; k < points; ++k) {
        z[k] = k == points - 1 ? 8.0 : k * 0.01 - 8.0;
        density[k] = k == points - 1 ? 5.052271083536892e-15 : normal_density(z[k]);
        cdf[k] = normal_cdf(z[k]);
    }
    std::vector<double> table(frame_count + 1, 0.0);
    // Entries below 10 keep the 0 they were filled with, so j = 9 has no expectation while j = 10
    // is the first one computed.
    for (std::size_t j = 10; j <= frame_count; ++j) {
        double sum = 0.0;
        const double jd = static_cast<double>(j);
        // The largest of j independent normals has density j * cdf^(j-1) * density, so the sum
        // weights z squared by it over the grid.
        for (int k = 0; k < points; ++k)
            sum += std::pow(cdf[k], jd - 1.0) * (z[k] * z[k] * jd * density[k]) * 0.01;
        table[j] = sum;
    }
    return table;
}

}  // namespace

RejectionThresholds build_rejection_thresholds(std::size_t frame_count, const BatchStackOptions& options) {
    const double a = options.sigma_low;
    const double b = options.sigma_high;
    const double p_low = 0.5 * std::erfc(a / sqrt_two);
    const double p_high = 0.5 * std::erfc(b / sqrt_two);
    constexpr double infinity = std::numeric_limits<double>::infinity();

    RejectionThresholds thresholds;
    // Entries 0 to 2, which stand for fewer than two peers, stay infinite and therefore clip
    // nothing.
    thresholds.predictive_bounds.assign(2 * (frame_count + 1), infinity);
    for (std::size_t j = 3; j <= frame_count; ++j) {
        // Entry j has j - 1 peers and so j - 2 degrees of freedom. The widening adds the
        // uncertainty of the peer mean to that of the new sample: j = 3 means 2 peers, 1 degree of
        // freedom and a factor of sqrt(1.5), about 1.225.
        const double degrees = static_cast<double>(j - 2);
        const double widening = std::sqrt(1.0 + 1.0 / static_cast<double>(j - 1));
        thresholds.predictive_bounds[2 * j] = student_t_tail_bound(degrees, p_low) * widening;
        thresholds.predictive_bounds[2 * j + 1] = student_t_tail_bound(degrees, p_high) * widening;
    }
    thresholds.unit_predictive_variance.resize(frame_count + 1);
    // Entry 0 divides by a floating-point zero and is infinite; entry 4 is 1.25.
    for (std::size_t i = 0; i <= frame_count; ++i)
        thresholds.unit_predictive_variance[i] = 1.0 / static_cast<double>(i) + 1.0;
    thresholds.max_square_expectation = max_square_expectations(frame_count);

    // Variance of a unit normal cut at -a and b: the tails term is what the cut removes, and the
    // shift is the mean's move when the limits differ. With a = b = 3, covered is about 0.9973,
    // tails 0.0267 and shift 0, so the variance is about 0.973 and the correction 1.027.
    const double covered = normal_cdf(b) - normal_cdf(-a);
    const double tails = (a * normal_density(a) + b * normal_density(b)) / covered;
    const double shift = (normal_density(a) - normal_density(b)) / covered;
    const double clipped_variance = 1.0 - tails - shift * shift;
    // The clamp to 0.05 and 1 keeps the correction between 1 and 20, however tight the limits are.
    thresholds.variance_correction = 1.0 / std::min(1.0, std::max(0.05, clipped_variance));
    thresholds.minimum_sigma = options.minimum_sigma;
    return thresholds;
}

}  // namespace vantu::stacking
