#pragma once

// The sky of a frame and the dispersion of its noise, robust to stars and gradients: a level
// per tile of about 64 x 64 pixels from clipped statistics, a 3 x 3 median over the tiles
// against those a bright object fills, a surface interpolated between the tile centres, and the
// noise as the median over the tiles of the clipped deviation about that surface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantu::stars {

class BackgroundMap {
public:
    enum class Noise { measured, skipped };

    // width and height at least 1; with the noise skipped, noise_sigma() is 0.
    BackgroundMap(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                  Noise noise = Noise::measured);
    BackgroundMap(std::span<const double> samples, std::size_t width, std::size_t height,
                  Noise noise = Noise::measured);

    double noise_sigma() const { return sigma_; }
    double mean_level() const { return mean_level_; }
    // The surface along one row, linear between the tile centres and beyond the outer ones.
    void level_row(std::size_t y, std::span<double> row) const;
    // The surface at columns x0, x0 + stride, ... below x1 of rows y0, y0 + stride, ... below
    // y1, row-major.
    void level_grid(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, std::size_t stride,
                    std::span<double> out) const;

private:
    template <class T>
    void estimate(std::span<const T> samples, Noise noise);

    std::size_t width_, height_;
    std::vector<std::size_t> column_edges_, row_edges_;  // tile boundaries, one more than the tiles
    // Per column, the tile interval whose centres bracket it and its fraction along it.
    std::vector<std::pair<std::size_t, double>> column_brackets_;
    std::vector<double> levels_;                         // row-major over the tiles
    double sigma_ = 0.0, mean_level_ = 0.0;
};

}  // namespace vantu::stars
