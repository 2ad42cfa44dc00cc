/*
 * Turns the leading stars of a list into triangles that can be compared between images. For each
 * triple it measures the three sides, tags each with the star it does not touch, sorts them and
 * divides by the longest. The number of triples grows with the cube of the star limit.
 */
#include "stacking/registration/star_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/total_order.hpp"

namespace vantu::stacking {
namespace {

constexpr double shortest_longest_side = 8.0;
constexpr double smallest_side_ratio = 0.12;

struct Side {
    double length;
    std::uint64_t opposite;
};

double distance(const core::Star& a, const core::Star& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Ascending by length in total order; equal lengths keep their order.
void sort_sides(std::array<Side, 3>& sides) {
    const auto before = [](const Side& a, const Side& b) { return base::total_order_less(a.length, b.length); };
    // Lengths 5, 4, 3 become 4, 5, 3, then 4, 3, 5, then 3, 4, 5; the last test is needed because
    // the shortest side may start at the end.
    if (before(sides[1], sides[0])) std::swap(sides[0], sides[1]);
    if (before(sides[2], sides[1])) {
        std::swap(sides[1], sides[2]);
        if (before(sides[1], sides[0])) std::swap(sides[0], sides[1]);
    }
}

}  // namespace

std::vector<StarTriangle> build_star_triangles(std::span<const core::Star> stars, std::uint64_t triangle_stars) {
    const std::uint64_t m = std::min<std::uint64_t>(triangle_stars, stars.size());
    std::vector<StarTriangle> triangles;
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = i + 1; j < m; ++j) {
            for (std::uint64_t k = j + 1; k < m; ++k) {
                std::array<Side, 3> sides{Side{distance(stars[j], stars[k]), i}, Side{distance(stars[i], stars[k]), j},
                                          Side{distance(stars[i], stars[j]), k}};
                sort_sides(sides);
                const double longest = sides[2].length;
                // Negated so that a NaN length is dropped; past this test the divisor below is at
                // least 8.
                if (!(longest >= shortest_longest_side)) continue;
                const double shortest_ratio = sides[0].length / longest;
                if (!(shortest_ratio >= smallest_side_ratio)) continue;
                // Stars i (0,0), j (30,0), k (0,40) have sides 30, 40 and 50 opposite k, j and i,
                // giving ratios 0.6 and 0.8 with vertices k, j, i.
                triangles.push_back({shortest_ratio, sides[1].length / longest,
                                     {sides[0].opposite, sides[1].opposite, sides[2].opposite}});
            }
        }
    }
    return triangles;
}

}  // namespace vantu::stacking
