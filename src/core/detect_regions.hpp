#pragma once

// Region growing and acceptance, shared by the float and the 8-bit driver. Included only by
// the drivers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/detect.hpp"

namespace vantu::core {

// Intensity-weighted moments of one region in 64-bit floats; a pixel's own integer column and
// row are the coordinates of its centre.
struct RegionMoments {
    double s = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    std::uint32_t count = 0;
    float peak = 0.0f;

    void add(std::uint32_t column, std::uint32_t row, float weight) {
        const double v = weight;
        const double x = column;
        const double y = row;
        ++count;
        s += v;
        sx += v * x;
        sy += v * y;
        sxx += (x * x) * v;
        syy += (y * y) * v;
        sxy += (y * x) * v;
        if (weight > peak) peak = weight;
    }
};

// The star a completed region makes, or nothing when it fails the area, flux, border or
// shape test (in that order).
std::optional<Star> accept_region(const RegionMoments& region, std::uint32_t width,
                                  std::uint32_t height, const DetectOptions& options);

// Brightest first, then the first max_stars.
void keep_brightest(StarList& stars, std::uint64_t max_stars);

// Grows the 8-connected regions of positive signal from a raster scan (depth first, on an
// explicit stack so a region as large as the image is fine), weighs each pixel with
// weight_of(signal) and returns the accepted stars brightest first. Stars of equal flux stay
// in the raster order of their seeds.
template <class Sample, class WeightOf>
StarList find_stars_in_signal(std::span<const Sample> signal, std::uint32_t width,
                              std::uint32_t height, const DetectOptions& options,
                              WeightOf weight_of) {
    struct Position {
        std::uint32_t x;
        std::uint32_t y;
    };
    std::vector<std::uint8_t> visited(signal.size(), 0);
    std::vector<Position> stack;
    StarList stars;
    const std::size_t stride = width;
    for (std::uint32_t seed_y = 0; seed_y < height; ++seed_y) {
        for (std::uint32_t seed_x = 0; seed_x < width; ++seed_x) {
            const std::size_t seed = seed_y * stride + seed_x;
            if (!(signal[seed] > 0) || visited[seed]) continue;
            visited[seed] = 1;
            stack.push_back({seed_x, seed_y});
            RegionMoments region;
            while (!stack.empty()) {
                const Position p = stack.back();
                stack.pop_back();
                region.add(p.x, p.y, weight_of(signal[p.y * stride + p.x]));
                const std::uint32_t x_first = p.x > 0 ? p.x - 1 : 0;
                const std::uint32_t x_last = p.x + 1 < width ? p.x + 1 : p.x;
                const std::uint32_t y_first = p.y > 0 ? p.y - 1 : 0;
                const std::uint32_t y_last = p.y + 1 < height ? p.y + 1 : p.y;
                for (std::uint32_t y = y_first; y <= y_last; ++y) {
                    for (std::uint32_t x = x_first; x <= x_last; ++x) {
                        const std::size_t i = y * stride + x;
                        if (signal[i] > 0 && !visited[i]) {
                            visited[i] = 1;
                            stack.push_back({x, y});
                        }
                    }
                }
            }
            if (const auto star = accept_region(region, width, height, options)) stars.push_back(*star);
        }
    }
    keep_brightest(stars, options.max_stars);
    return stars;
}

}  // namespace vantu::core
