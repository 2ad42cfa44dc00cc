#pragma once

// The sky of a frame and the dispersion of its noise, robust to stars and gradients: a level
// per tile of about 64 x 64 pixels from clipped statistics, a 3 x 3 median over the tiles
// against those a bright object fills, a surface interpolated between the tile centres, and the
// noise as the median over the tiles of the clipped deviation about that surface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::stars {

class BackgroundMap {
public:
    // width and height at least 1.
    BackgroundMap(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height);
    BackgroundMap(std::span<const double> samples, std::size_t width, std::size_t height);

    double noise_sigma() const { return sigma_; }
    double mean_level() const { return mean_level_; }
    // The surface at one place and along one row, linear between the tile centres and beyond
    // the outer ones.
    double level_at(double x, double y) const;
    void level_row(std::size_t y, std::span<double> row) const;

private:
    template <class T>
    void estimate(std::span<const T> samples);

    std::size_t width_, height_;
    std::vector<std::size_t> column_edges_, row_edges_;  // tile boundaries, one more than the tiles
    std::vector<double> levels_;                         // row-major over the tiles
    double sigma_ = 0.0, mean_level_ = 0.0;
};

}  // namespace vantu::stars
