/*
 * Builds a closed round trip over the points, with the centre as both its start and its end but
 * never an entry in the result. A greedy walk gives a first route, and two-opt passes then rewrite
 * that same route in place until one finds nothing to shorten. The routes hold indices, so the
 * points themselves are never moved.
 */
#include "parallax/tour/tour_route.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantu::parallax {
namespace {

// A reversal must gain more than rounding noise; otherwise two equally long routes could keep
// replacing each other and the passes would never end.
constexpr double least_gain = 1e-9;

double distance(ImagePoint a, ImagePoint b) { return std::hypot(a.first - b.first, a.second - b.second); }

std::vector<std::size_t> nearest_neighbour_route(const std::vector<ImagePoint>& points, ImagePoint centre) {
    std::vector<std::size_t> route;
    std::vector<bool> visited(points.size(), false);
    ImagePoint here = centre;
    while (route.size() < points.size()) {
        std::size_t nearest = points.size();
        double nearest_distance = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (visited[i]) continue;
            const double d = distance(here, points[i]);
            // The first unvisited point is taken whatever its distance, so `nearest` is a valid
            // index below even if no distance compares as smaller.
            if (nearest == points.size() || d < nearest_distance) {
                nearest = i;
                nearest_distance = d;
            }
        }
        visited[nearest] = true;
        route.push_back(nearest);
        here = points[nearest];
    }
    return route;
}

// One pass over every pair (i, j); true when it reversed a run.
bool two_opt_pass(std::vector<std::size_t>& route, const std::vector<ImagePoint>& points, ImagePoint centre) {
    // Needs a non-empty route, as the size is unsigned; the caller only passes routes of two or
    // more.
    const std::size_t last = route.size() - 1;
    bool reversed = false;
    for (std::size_t i = 0; i < last; ++i)
        for (std::size_t j = i + 1; j <= last; ++j) {
            const ImagePoint a = i == 0 ? centre : points[route[i - 1]];
            const ImagePoint b = points[route[i]];
            const ImagePoint e = points[route[j]];
            const ImagePoint f = j == last ? centre : points[route[j + 1]];
            // Reversing i..j replaces the legs a-b and e-f with a-e and b-f. The legs inside the
            // run keep their length, so four distances decide.
            if (distance(a, e) + distance(b, f) < distance(a, b) + distance(e, f) - least_gain) {
                std::reverse(route.begin() + static_cast<std::ptrdiff_t>(i),
                             route.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                reversed = true;
            }
        }
    return reversed;
}

}  // namespace

std::vector<std::size_t> order_tour_route(const std::vector<ImagePoint>& points, ImagePoint centre) {
    std::vector<std::size_t> route = nearest_neighbour_route(points, centre);
    if (route.size() > 1)
        while (two_opt_pass(route, points, centre)) {
        }
    return route;
}

}  // namespace vantu::parallax
