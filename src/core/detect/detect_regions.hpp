#pragma once

// Region growing and acceptance, shared by the float and the 8-bit driver. Included only by
// the drivers.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/detect/detect.hpp"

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

// Which blocks of each row of the signal plane hold any non-zero sample: filled in the
// parallel stage while a row is still in cache, so the sequential raster scan looks only at
// the few blocks with signal. Stale marks (pixels since consumed) only cost a look.
class SignalBlocks {
public:
    static constexpr std::size_t block = 32;

    SignalBlocks(std::uint32_t width, std::uint32_t height)
        : per_row_((std::size_t(width) + block - 1) / block), marks_(per_row_ * height) {}

    template <class Sample>
    void mark_row(std::uint32_t y, std::span<const Sample> row) {
        using Bits = std::conditional_t<sizeof(Sample) == 4, std::uint32_t, std::uint8_t>;
        static_assert(sizeof(Bits) == sizeof(Sample));
        std::uint8_t* marks = marks_.data() + y * per_row_;
        for (std::size_t b = 0, begin = 0; b < per_row_; ++b, begin += block) {
            const std::size_t end = std::min(row.size(), begin + block);
            Bits any = 0;
            for (std::size_t i = begin; i < end; ++i) any |= std::bit_cast<Bits>(row[i]);
            marks[b] = any != 0;
        }
    }

    bool marked(std::uint32_t y, std::size_t b) const { return marks_[y * per_row_ + b] != 0; }
    std::size_t per_row() const { return per_row_; }

private:
    std::size_t per_row_;
    std::vector<std::uint8_t> marks_;
};

// A pixel waiting on the region stack, with the signal it had when it joined.
template <class Sample>
struct RegionMember {
    std::uint32_t x;
    std::uint32_t y;
    Sample value;
};

// Grows the 8-connected region of positive signal around a seed pixel, depth first on an
// explicit stack (so a region as large as the image is fine). A pixel is zeroed as it joins,
// which marks it visited without a separate map.
template <class Sample, class WeightOf>
RegionMoments grow_region(std::span<Sample> signal, std::uint32_t width, std::uint32_t height,
                          std::uint32_t seed_x, std::uint32_t seed_y, WeightOf weight_of,
                          std::vector<RegionMember<Sample>>& stack) {
    const std::size_t stride = width;
    Sample& seed = signal[seed_y * stride + seed_x];
    stack.push_back({seed_x, seed_y, seed});
    seed = 0;
    RegionMoments region;
    while (!stack.empty()) {
        const RegionMember<Sample> p = stack.back();
        stack.pop_back();
        region.add(p.x, p.y, weight_of(p.value));
        const std::uint32_t x_first = p.x > 0 ? p.x - 1 : 0;
        const std::uint32_t x_last = p.x + 1 < width ? p.x + 1 : p.x;
        const std::uint32_t y_first = p.y > 0 ? p.y - 1 : 0;
        const std::uint32_t y_last = p.y + 1 < height ? p.y + 1 : p.y;
        for (std::uint32_t y = y_first; y <= y_last; ++y) {
            for (std::uint32_t x = x_first; x <= x_last; ++x) {
                Sample& neighbour = signal[y * stride + x];
                if (neighbour > 0) {
                    stack.push_back({x, y, neighbour});
                    neighbour = 0;
                }
            }
        }
    }
    return region;
}

// Seeds regions in raster order at every pixel of positive signal not yet taken, weighs each
// pixel with weight_of(signal) and returns the accepted stars brightest first; stars of equal
// flux stay in the raster order of their seeds. Consumes the plane.
template <class Sample, class WeightOf>
StarList find_stars_in_signal(std::span<Sample> signal, const SignalBlocks& blocks,
                              std::uint32_t width, std::uint32_t height,
                              const DetectOptions& options, WeightOf weight_of) {
    std::vector<RegionMember<Sample>> stack;
    StarList stars;
    for (std::uint32_t y = 0; y < height; ++y) {
        const Sample* const row = signal.data() + std::size_t(y) * width;
        for (std::size_t b = 0; b < blocks.per_row(); ++b) {
            if (!blocks.marked(y, b)) continue;
            const std::size_t end = std::min(std::size_t(width), (b + 1) * SignalBlocks::block);
            for (std::size_t x = b * SignalBlocks::block; x < end; ++x) {
                if (!(row[x] > 0)) continue;
                const RegionMoments region =
                    grow_region(signal, width, height, std::uint32_t(x), y, weight_of, stack);
                if (const auto star = accept_region(region, width, height, options)) stars.push_back(*star);
            }
        }
    }
    keep_brightest(stars, options.max_stars);
    return stars;
}

}  // namespace vantu::core
