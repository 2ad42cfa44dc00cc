#include "stars/peaks/circle_median.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {

CircleTable::CircleTable() {
    const std::size_t count = std::size_t(4 * (largest_radius + 1) * largest_radius);
    cosines_.resize(count);
    sines_.resize(count);
    platform::parallel_for(largest_radius, 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t index = begin; index < end; ++index) {
            const int radius = int(index) + 1;
            const std::size_t first = std::size_t(4 * radius * (radius - 1));
            const int n = 8 * radius;
            for (int j = 0; j < n; ++j) {
                const double theta = (double(j) / double(n)) * (2.0 * std::numbers::pi);
                cosines_[first + j] = std::cos(theta) * double(radius);
                sines_[first + j] = std::sin(theta) * double(radius);
            }
        }
    });
}

std::optional<float> circle_median(const PlaneView& plane, const CircleTable& table, std::int64_t cx,
                                   std::int64_t cy, int radius) {
    std::array<std::uint32_t, 8 * CircleTable::largest_radius> keys;
    const std::span<const double> cosines = table.cosines(radius), sines = table.sines(radius);
    const auto width = std::int64_t(plane.width), height = std::int64_t(plane.height);
    std::size_t m = 0;
    for (std::size_t j = 0; j < cosines.size(); ++j) {
        const auto px = std::int64_t(std::round(cosines[j] + double(cx)));
        const auto py = std::int64_t(std::round(sines[j] + double(cy)));
        if (px < 0 || px >= width || py < 0 || py >= height) continue;
        keys[m++] = base::total_order_key(plane.samples[std::size_t(py * width + px)]);
    }
    if (m == 0) return std::nullopt;
    std::nth_element(keys.begin(), keys.begin() + m / 2, keys.begin() + m);
    return base::from_total_order_key(keys[m / 2]);
}

}  // namespace vantu::stars
