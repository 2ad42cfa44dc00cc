/*
 * Compares star size and elongation across the frame by sorting samples into nine cells and taking
 * medians in each. Each cell scans the whole sample list for its own stars. The summary then reads
 * the finished cells by position, so they must be appended row by row. If a corner has no median,
 * tilt and curvature stay unset while the centre and mean values are still reported.
 */
#include "stars/tilt/tilt_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "stars/tilt/tilt_star_sample.hpp"

namespace vantu::stars {
namespace {

// Whether `value` lies in the k-th third of [0, extent); NaN lies in none.
bool in_third(double value, double extent, int k) {
    // Neighbouring thirds compute their shared edge with the same expression, so no value falls
    // between them or in both: at extent 3000, 1000 belongs to third 1 only.
    return (k * extent) / 3.0 <= value && value < ((k + 1) * extent) / 3.0;
}

TiltCell analyze_cell(std::span<const TiltStarSample> samples, double width, double height, int row, int col) {
    TiltCell cell{.row = std::uint64_t(row), .col = std::uint64_t(col)};
    std::vector<double> hfrs, eccentricities;
    double c = 0.0, s = 0.0, e = 0.0;
    for (const TiltStarSample& sample : samples) {
        if (!in_third(sample.y, height, row) || !in_third(sample.x, width, col)) continue;
        hfrs.push_back(sample.hfr);
        eccentricities.push_back(sample.eccentricity);
        if (sample.theta && sample.eccentricity > 0.0) {
            // Doubled angles, so that directions theta and theta + pi agree.
            c += sample.eccentricity * std::cos(2.0 * *sample.theta);
            s += sample.eccentricity * std::sin(2.0 * *sample.theta);
            e += sample.eccentricity;
        }
    }
    cell.star_count = hfrs.size();
    const double length = std::hypot(c, s);
    // Perpendicular directions of equal weight cancel, as 0 and pi/2 double to 0 and pi. The angle
    // of the tiny remainder would be rounding noise, so no mean is given.
    if (e > 0.0 && length > 1e-9) {
        const double theta = std::atan2(s, c) / 2.0;
        // Halving leaves -pi/2 to pi/2; a lone star at 3pi/4 comes back as -pi/4 and is moved up
        // by pi.
        cell.mean_theta = theta < 0.0 ? theta + std::numbers::pi : theta;
        cell.theta_coherence = length / e;
    }
    cell.median_hfr = base::median_f64(hfrs);
    cell.median_eccentricity = base::median_f64(eccentricities);
    return cell;
}

constexpr std::array<std::string_view, 4> corner_names = {"top-left", "top-right", "bottom-left", "bottom-right"};
// Row-major indices, row * 3 + col, in the order of corner_names: bottom-right is 2 * 3 + 2 = 8.
constexpr std::array<std::size_t, 4> corner_cells = {0, 2, 6, 8};
constexpr std::size_t center_cell = 4;

TiltSummary summarize(const std::vector<TiltCell>& cells) {
    TiltSummary summary;
    summary.center_hfr = cells[center_cell].median_hfr;
    for (std::size_t i = 0; i < corner_names.size(); ++i)
        summary.corners.emplace_back(corner_names[i], cells[corner_cells[i]].median_hfr);

    std::vector<double> cell_hfrs;
    for (const TiltCell& cell : cells)
        if (cell.median_hfr) cell_hfrs.push_back(*cell.median_hfr);
    summary.mean_hfr = base::median_f64(cell_hfrs);

    const bool corners_known =
        std::all_of(summary.corners.begin(), summary.corners.end(), [](const auto& corner) { return corner.second; });
    if (!corners_known) return summary;

    if (summary.mean_hfr && *summary.mean_hfr > 0.0) {
        // Sorts a copy, so summary.corners keeps its order. When all four tie, the stable sort
        // makes top-left best and bottom-right worst.
        auto ranked = summary.corners;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return base::total_order_less(*a.second, *b.second); });
        summary.best_corner = ranked.front().first;
        summary.worst_corner = ranked.back().first;
        summary.tilt_percent = (*ranked.back().second - *ranked.front().second) / *summary.mean_hfr * 100.0;
    }
    if (summary.center_hfr && *summary.center_hfr > 0.0) {
        double sum = 0.0;
        for (const auto& corner : summary.corners) sum += *corner.second;
        // Corners averaging 2.5 against a centre of 2.0 give 25; the result is negative when the
        // corners average less than the centre.
        summary.curvature_percent = (sum * 0.25 / *summary.center_hfr - 1.0) * 100.0;
    }
    return summary;
}

}  // namespace

TiltGridAnalysis analyze_tilt_grid(std::span<const MeasuredStar> stars, std::uint64_t width, std::uint64_t height) {
    const std::vector<TiltStarSample> samples = tilt_star_samples(stars);
    TiltGridAnalysis analysis;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            analysis.cells.push_back(analyze_cell(samples, double(width), double(height), row, col));
    analysis.summary = summarize(analysis.cells);
    return analysis;
}

}  // namespace vantu::stars
