/*
 * Collects the 8-connected regions of a mask: a raster scan finds a set sample not yet visited, a
 * flood with an explicit stack gathers its region, and measure then derives box, centroid and
 * elongation. The visited marks last for the whole scan and keep a sample from joining two
 * regions. The stack is empty again after each region, so one serves them all.
 */
#include "imgproc/connected_components.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantu::imgproc {
namespace {

// Needs at least one pixel, as it divides by the count, and a fresh region, as the maxima start
// from the struct's zeros. The second pass needs the finished centroid.
void measure(ConnectedComponent& region, std::size_t width) {
    const auto n = static_cast<float>(region.pixels.size());
    region.min_x = region.min_y = UINT64_MAX;
    float sum_x = 0, sum_y = 0;
    for (std::uint64_t p : region.pixels) {
        const std::uint64_t x = p % width, y = p / width;
        region.min_x = std::min(region.min_x, x), region.max_x = std::max(region.max_x, x);
        region.min_y = std::min(region.min_y, y), region.max_y = std::max(region.max_y, y);
        sum_x += static_cast<float>(x);
        sum_y += static_cast<float>(y);
    }
    region.centroid_x = sum_x / n;
    region.centroid_y = sum_y / n;
    float sxx = 0, sxy = 0, syy = 0;
    for (std::uint64_t p : region.pixels) {
        const float dx = static_cast<float>(p % width) - region.centroid_x;
        const float dy = static_cast<float>(p / width) - region.centroid_y;
        sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
    }
    const float mxx = sxx / n, mxy = sxy / n, myy = syy / n;
    // a + c and a - c are the eigenvalues of the second-moment matrix. Three pixels in a row give
    // mxx = 2/3 and myy = 0, so a = c = 1/3 and the elongation is sqrt(0.917 / 0.25), about 1.91;
    // a single pixel gives 1.
    const float a = (mxx + myy) * 0.5f, b = (mxx - myy) * 0.5f;
    const float c = std::sqrt(mxy * mxy + b * b);
    // Rounding can take a - c slightly below 0, hence the floor.
    region.elongation = std::sqrt((a + c + 0.25f) / (std::max(a - c, 0.0f) + 0.25f));
}

}  // namespace

std::vector<ConnectedComponent> connected_components_8(std::span<const std::uint8_t> mask, std::size_t width,
                                                       std::size_t height) {
    if (mask.size() != width * height) throw std::logic_error("sample count must be width * height");
    std::vector<ConnectedComponent> regions;
    std::vector<std::uint8_t> visited(mask.size(), 0);
    std::vector<std::uint64_t> stack;
    for (std::size_t start = 0; start < mask.size(); ++start) {
        if (!mask[start] || visited[start]) continue;
        ConnectedComponent region;
        visited[start] = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::uint64_t p = stack.back();
            stack.pop_back();
            region.pixels.push_back(p);
            const std::size_t x = p % width, y = p / width;
            // The tests for 0 avoid unsigned wrap-around at the top and left edges.
            for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= std::min(y + 1, height - 1); ++ny)
                for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= std::min(x + 1, width - 1); ++nx) {
                    const std::size_t q = ny * width + nx;
                    if (mask[q] && !visited[q]) {
                        // Marked when pushed, not when popped, so a pixel reached from several
                        // neighbours is stacked once.
                        visited[q] = 1;
                        stack.push_back(q);
                    }
                }
        }
        measure(region, width);
        regions.push_back(std::move(region));
    }
    return regions;
}

}  // namespace vantu::imgproc
