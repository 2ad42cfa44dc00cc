/*
 * Thins a star list in one pass: a star is kept only when no circle of an already kept star covers
 * its centre, and only kept stars add circles, so the result depends on the input order.
 */
#include "stars/peaks/peak_merge.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "stars/peaks/radius_grid.hpp"

namespace vantu::stars {

namespace {

// The grid's box: up to the largest finite coordinates.
RadiusGrid merge_grid(const std::vector<PeakStar>& stars) {
    double width = 0.0, height = 0.0;
    for (const PeakStar& star : stars) {
        // An infinite coordinate would stretch the box without limit.
        if (std::isfinite(star.x)) width = std::max(width, star.x + 1.0);
        if (std::isfinite(star.y)) height = std::max(height, star.y + 1.0);
    }
    return RadiusGrid(32.0, 0.0, width, height);
}

}  // namespace

std::vector<PeakStar> merge_peak_candidates(std::vector<PeakStar> stars) {
    std::vector<PeakStar> survivors;
    RadiusGrid grid = merge_grid(stars);
    for (const PeakStar& star : stars) {
        if (grid.covers(star.x, star.y)) continue;
        survivors.push_back(star);
        // An area of 314 pixels is a disc of radius 10, which gives a merge radius of about 16.
        grid.add(star.x, star.y, 1.5 * std::sqrt(double(star.area) / std::numbers::pi) + 1.0);
    }
    return survivors;
}

}  // namespace vantu::stars
