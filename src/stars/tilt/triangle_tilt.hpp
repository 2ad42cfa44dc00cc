#pragma once

// The triangle tilt analysis: a central disk, and an annulus cut into three 120-degree
// sectors standing for the three adjustment screws of a tilt plate.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

struct TriangleTiltCenter {
    std::uint64_t star_count = 0;
    std::optional<double> median_hfr;
};

struct TriangleTiltSector {
    std::uint8_t sector = 1;  // 1, 2 or 3
    double axis_angle_degrees = 0.0;  // image degrees in [0, 360): zero up, clockwise
    std::uint64_t star_count = 0;
    std::optional<double> median_hfr;
};

struct TriangleTiltSummary {
    double angle_degrees = 0.0;  // sector 1's direction in [0, 360)
    double inner_radius_pixels = 0.0;
    double outer_radius_pixels = 0.0;
    std::uint64_t minimum_stars_per_region = 3;
    bool ready = false;  // every sector holds enough stars for a verdict
    TriangleTiltCenter center;
    std::vector<TriangleTiltSector> sectors;  // 1, 2, 3
    std::optional<double> overall_median_hfr;
    std::optional<double> tilt_percent;
    std::optional<std::uint8_t> best_sector;
    std::optional<std::uint8_t> worst_sector;
};

// Fails with "triangle angle must be finite".
std::expected<TriangleTiltSummary, std::string> analyze_triangle_tilt(std::span<const MeasuredStar> stars,
                                                                      std::uint64_t width, std::uint64_t height,
                                                                      double angle_degrees);

}  // namespace vantu::stars
