#pragma once

// The parallelogram tilt analysis: the frame cut into a 3 x 3 grid, the four corner cells
// compared with each other (tilt) and with the centre cell (field curvature).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

struct TiltCell {
    std::uint64_t row = 0;  // from the top (smallest y)
    std::uint64_t col = 0;  // from the left (smallest x)
    std::uint64_t star_count = 0;
    std::optional<double> median_hfr{};
    std::optional<double> median_eccentricity{};
    std::optional<double> mean_theta{};  // eccentricity-weighted mean elongation direction, [0, pi)
    double theta_coherence = 0.0;      // length of the weighted mean direction vector, 0 to 1
};

struct TiltSummary {
    std::optional<double> center_hfr;
    // "top-left", "top-right", "bottom-left", "bottom-right" with their cells' median HFR.
    std::vector<std::pair<std::string_view, std::optional<double>>> corners;
    std::optional<double> mean_hfr;  // the median of the cells' median HFRs
    std::optional<double> tilt_percent;
    std::optional<double> curvature_percent;
    std::optional<std::string_view> worst_corner;
    std::optional<std::string_view> best_corner;
};

struct TiltGridAnalysis {
    std::vector<TiltCell> cells;  // nine, row-major
    TiltSummary summary;
};

TiltGridAnalysis analyze_tilt_grid(std::span<const MeasuredStar> stars, std::uint64_t width, std::uint64_t height);

}  // namespace vantu::stars
