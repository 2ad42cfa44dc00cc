#pragma once

// The fallback background distance from the stars near the focus, the distance of the stars
// without one, and the star list in which every star has a distance.

#include <cstddef>
#include <optional>
#include <vector>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// The upper median distance of the stars within a fifth of the image diagonal of the focus.
std::optional<double> background_distance_near_focus(const std::vector<MatchedStar>& stars, double focus_x,
                                                     double focus_y, std::size_t width, std::size_t height);

// The known stars' median when it lies behind the background, else their 90th percentile;
// never within 3 % of the background.
double unmatched_star_distance(const std::vector<MatchedStar>& stars, double background_pc);

std::vector<MatchedStar> fill_star_distances(std::vector<MatchedStar> stars, double unmatched_pc);

// The value of rank `index` among `values` in IEEE total order (by selection).
double total_order_rank(std::vector<double> values, std::size_t index);

}  // namespace vantu::parallax
