/*
 * Patches holes in an interleaved three-channel image by averaging nearby covered samples of the
 * same channel. The work has two phases: rows are scanned in parallel, each collecting index and
 * value pairs from the untouched image, and then the calling thread writes the pairs back. Samples
 * with no usable neighbour in reach get no pair.
 */
#include "stacking/live/uncovered_pixel_fill.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

struct PlaneView {
    std::span<const float> samples;
    std::span<const std::uint32_t> coverage;
    std::size_t width;
    std::size_t height;
};

// The mean of the usable samples of channel c within `radius` of (x, y), if any.
std::optional<float> neighbour_mean(const PlaneView& plane, std::size_t x, std::size_t y, std::size_t c,
                                    std::size_t radius) {
    // The guards keep the unsigned subtraction from wrapping at the left and top edges: in a plane
    // 10 wide with radius 1, x = 0 covers 0 to 1 and x = 9 covers 8 to 9.
    const std::size_t x0 = x >= radius ? x - radius : 0, x1 = std::min(plane.width - 1, x + radius);
    const std::size_t y0 = y >= radius ? y - radius : 0, y1 = std::min(plane.height - 1, y + radius);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t ny = y0; ny <= y1; ++ny)
        for (std::size_t nx = x0; nx <= x1; ++nx) {
            const std::size_t i = (ny * plane.width + nx) * 3 + c;
            // The centre sample needs no special case: it is itself uncovered and drops out here.
            if (plane.coverage[i] == 0 || !std::isfinite(plane.samples[i])) continue;
            sum += plane.samples[i];
            ++count;
        }
    if (count == 0) return std::nullopt;
    return static_cast<float>(sum / static_cast<double>(count));
}

}  // namespace

void fill_uncovered_pixels(std::span<float> samples, std::span<const std::uint32_t> coverage, std::size_t width,
                           std::size_t channels) {
    if (channels != 3 || width == 0) return;
    if (coverage.size() != samples.size() || samples.size() % (width * 3) != 0)
        throw std::invalid_argument("fill_uncovered_pixels: samples and coverage do not form the image");
    const PlaneView plane{samples, coverage, width, samples.size() / (width * 3)};
    using Fill = std::pair<std::size_t, float>;
    const auto rows = platform::parallel_map<std::vector<Fill>>(plane.height, 1, [&](std::size_t y) {
        std::vector<Fill> fills;
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t i = (y * width + x) * 3 + c;
                if (coverage[i] != 0) continue;
                std::optional<float> value = neighbour_mean(plane, x, y, c, 1);
                if (!value) value = neighbour_mean(plane, x, y, c, 2);
                if (value) fills.emplace_back(i, *value);
            }
        return fills;
    });
    // Written only after all rows are done, so no filled value feeds another and thread timing
    // cannot change the result.
    for (const auto& fills : rows)
        for (const auto& [index, value] : fills) samples[index] = value;
}

}  // namespace vantu::stacking
