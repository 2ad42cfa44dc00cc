#include "parallax/scene/star_distances.hpp"

#include <algorithm>
#include <cmath>

#include "base/total_order.hpp"

namespace vantu::parallax {
namespace {

std::vector<double> known_distances(const std::vector<MatchedStar>& stars) {
    std::vector<double> distances;
    for (const MatchedStar& star : stars)
        if (star.distance) distances.push_back(*star.distance);
    return distances;
}

}  // namespace

double total_order_rank(std::vector<double> values, std::size_t index) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                     [](double a, double b) { return base::total_order_less(a, b); });
    return values[index];
}

std::optional<double> background_distance_near_focus(const std::vector<MatchedStar>& stars, double focus_x,
                                                     double focus_y, std::size_t width, std::size_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double radius = std::sqrt(w * w + h * h) / 5.0;
    std::vector<double> near;
    for (const MatchedStar& star : stars)
        if (star.distance && std::hypot(star.x - focus_x, star.y - focus_y) <= radius) near.push_back(*star.distance);
    if (near.empty()) return std::nullopt;
    const std::size_t middle = near.size() / 2;
    return total_order_rank(std::move(near), middle);
}

double unmatched_star_distance(const std::vector<MatchedStar>& stars, double background_pc) {
    std::vector<double> distances = known_distances(stars);
    double candidate = background_pc;
    if (!distances.empty()) {
        std::sort(distances.begin(), distances.end(), [](double a, double b) { return base::total_order_less(a, b); });
        const std::size_t n = distances.size();
        const auto position = [&](double fraction) {
            return std::min(n - 1, static_cast<std::size_t>(fraction * static_cast<double>(n)));
        };
        const double median = distances[position(0.5)];
        const double far = distances[position(0.9)];
        candidate = background_pc < median ? median : far;
    }
    if (std::fabs(candidate - background_pc) <= 0.03 * background_pc)
        return candidate >= background_pc ? background_pc * 1.03 : background_pc * 0.97;
    return candidate;
}

std::vector<MatchedStar> fill_star_distances(std::vector<MatchedStar> stars, double unmatched_pc) {
    for (MatchedStar& star : stars)
        if (!star.distance) star.distance = unmatched_pc;
    return stars;
}

}  // namespace vantu::parallax
