#pragma once

// Triangles of the brightest stars, described by their side ratios, which do not change
// under translation, rotation and scale. The vertex order gives each star a role, so two
// matched triangles give three star correspondences without any search.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/star.hpp"

namespace vantu::stacking {

struct StarTriangle {
    double shortest_ratio = 0.0;  // shortest side / longest side
    double middle_ratio = 0.0;    // middle side / longest side
    // The stars opposite the shortest, the middle and the longest side.
    std::array<std::uint64_t, 3> vertices{};
};

// Every triple i < j < k of the first min(triangle_stars, stars) stars (i outermost) whose
// longest side is at least 8 pixels and whose shortest side is at least 0.12 of it.
std::vector<StarTriangle> build_star_triangles(std::span<const core::Star> stars, std::uint64_t triangle_stars);

}  // namespace vantu::stacking
