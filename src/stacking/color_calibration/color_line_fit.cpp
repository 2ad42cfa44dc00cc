/*
 * Fits a straight line to the stars' instrumental colours and drops outliers until the set
 * settles. Stars in the colour range become points that remember their index; each round fits the
 * points, derives a robust scatter and keeps those close to the line. The surviving indices then
 * lead back to the caller's stars to set their flags, which happens only when the fit succeeds.
 */
#include "stacking/color_calibration/color_line_fit.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/robust_stats.hpp"

namespace vantu::stacking {
namespace {

constexpr int max_iterations = 10;
constexpr std::size_t min_points = 3;
// Keeps the clip bound above zero when the points lie almost exactly on a line; otherwise rounding
// errors alone would reject stars. At clip_sigma 3 the bound is at least 0.0003.
constexpr double sigma_floor = 0.0001;

struct Point {
    double x;
    double y;
    std::size_t star;
};

struct Line {
    double intercept;
    double slope;
    float sigma;
};

// Sums are taken about the means: (0,0), (1,1), (2,2) give sxx 2, sxy 2, slope 1 and intercept 0.
// Points of equal colour give a flat line through the mean. Needs at least one point. The scatter
// comes from the median absolute deviation, so a few outliers hardly widen it.
Line least_squares(std::span<const Point> points) {
    const double n = double(points.size());
    double sum_x = 0.0, sum_y = 0.0;
    for (const Point& p : points) {
        sum_x += p.x;
        sum_y += p.y;
    }
    const double mean_x = sum_x / n, mean_y = sum_y / n;
    double sxx = 0.0, sxy = 0.0;
    for (const Point& p : points) {
        sxx += (p.x - mean_x) * (p.x - mean_x);
        sxy += (p.x - mean_x) * (p.y - mean_y);
    }
    const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
    const double intercept = mean_y - mean_x * slope;
    std::vector<float> residuals;
    residuals.reserve(points.size());
    for (const Point& p : points) residuals.push_back(static_cast<float>(p.y - intercept - p.x * slope));
    const float centre = base::median(residuals);
    const float sigma = base::mad_to_sigma * base::median_absolute_deviation(residuals, centre);
    return {intercept, slope, sigma};
}

}  // namespace

std::expected<ColorFit, StackError> fit_color_line(std::span<MeasuredColorStar> stars, const ColorFitLimits& limits,
                                                   FitChannel channel) {
    const std::size_t flux_index = channel == FitChannel::red ? 0 : 2;
    // Counted before the finite test, so the number in the error can exceed the points available.
    std::size_t in_range = 0;
    std::vector<Point> points;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const MeasuredColorStar& star = stars[i];
        // Negated so that a NaN colour is skipped.
        if (!(limits.color_min <= star.bp_rp && star.bp_rp <= limits.color_max)) continue;
        ++in_range;
        const double x = star.bp_rp;
        // A ratio of 0.5 gives 0.753. A zero ratio gives infinity and a negative one NaN, and the
        // next line drops both.
        const double y = -2.5 * std::log10(star.flux[flux_index] / star.flux[1]);
        if (std::isfinite(x) && std::isfinite(y)) points.push_back({x, y, i});
    }
    if (points.size() < min_points)
        return std::unexpected(StackError::color_composition(
            "only " + std::to_string(in_range) + " catalogue stars measured cleanly; a colour fit needs more"));

    Line line{};
    for (int iteration = 0; iteration < max_iterations; ++iteration) {
        line = least_squares(points);
        const double bound = limits.clip_sigma * std::max(double(line.sigma), sigma_floor);
        std::vector<Point> kept;
        for (const Point& p : points)
            if (std::fabs(p.y - line.intercept - p.x * line.slope) <= bound) kept.push_back(p);
        // Converged, or too few left to refit: this fit and its points are final.
        if (kept.size() == points.size() || kept.size() < min_points) break;
        // The last round does not adopt its clipped set, so the points always remain those the
        // returned line was fitted to.
        if (iteration + 1 < max_iterations) points = std::move(kept);
    }
    // A separate, usually stricter test than the 3 points needed to start, made on what clipping
    // left.
    if (points.size() < limits.min_fit_stars)
        return std::unexpected(StackError::color_composition(
            "only " + std::to_string(points.size()) + " stars survived the " +
            (channel == FitChannel::red ? "red" : "blue") + " colour fit; at least " +
            std::to_string(limits.min_fit_stars) + " are needed"));
    // Flags are only set here, not cleared, so they must arrive false.
    for (const Point& p : points) (channel == FitChannel::red ? stars[p.star].in_red_fit : stars[p.star].in_blue_fit) = true;
    return ColorFit{line.intercept, line.slope, double(line.sigma), points.size()};
}

}  // namespace vantu::stacking
