#pragma once

// The order a tour visits its targets in: a round from the image centre and back, nearest
// neighbour first, then shortened by two-opt.

#include <cstddef>
#include <vector>

#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// Indices into `points`. Nearest unvisited next (the earlier on a tie), then two-opt passes
// until none reverses a run that shortens the round by more than 1e-9.
std::vector<std::size_t> order_tour_route(const std::vector<ImagePoint>& points, ImagePoint centre);

}  // namespace vantu::parallax
