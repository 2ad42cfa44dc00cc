#include "stars/measure/background_map.hpp"

#include <algorithm>
#include <cmath>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t tile_side = 64;
// A tile's statistics take at most about this many of its samples, evenly spread.
constexpr std::size_t samples_per_tile = 1024;
constexpr double clip_sigmas = 3.0;
constexpr int clip_passes = 5;
// The deviation of a normal distribution cut at 3 sigma, in sigmas: the clipped deviation is
// divided by it so that it estimates the whole distribution's.
constexpr double clipped_deviation = 0.98658;

struct Clipped {
    double centre, sigma;
};

// The median of a tile's few hundred values by partial selection on `scratch`, which it
// reorders: the mean of the two middles for an even count.
double middle_of(std::vector<double>& scratch) {
    const std::size_t n = scratch.size(), half = n / 2;
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(half), scratch.end());
    const double upper = scratch[half];
    if (n % 2 == 1) return upper;
    return (*std::max_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(half)) + upper) / 2.0;
}

// The values within 3 sigma of the centre, the clip repeated from the median and the scaled
// median absolute deviation: their mean, and their deviation from their median taken over the
// values below it alone (ties there count half), which stars, all above the sky, barely
// touch. (0, 0) without values.
Clipped clipped_statistics(std::vector<double>& values) {
    if (values.empty()) return {0.0, 0.0};
    std::vector<double> scratch(values);
    Clipped current{middle_of(scratch), 0.0};
    for (std::size_t i = 0; i < values.size(); ++i) scratch[i] = std::fabs(values[i] - current.centre);
    current.sigma = base::mad_to_sigma * middle_of(scratch);
    auto kept = [&](double v) { return std::fabs(v - current.centre) <= clip_sigmas * current.sigma; };
    for (int pass = 0; pass < clip_passes; ++pass) {
        double sum = 0.0, squares = 0.0;
        std::size_t count = 0;
        for (const double v : values)
            if (kept(v)) {
                sum += v;
                ++count;
            }
        if (count == 0) break;
        const double mean = sum / double(count);
        for (const double v : values)
            if (kept(v)) squares += (v - mean) * (v - mean);
        const Clipped next{mean, std::sqrt(squares / double(count)) / clipped_deviation};
        const bool settled = next.sigma == current.sigma;
        current = next;
        if (settled || current.sigma == 0.0) break;
    }
    std::vector<double> inside;
    inside.reserve(values.size());
    for (const double v : values)
        if (kept(v)) inside.push_back(v);
    const double middle = middle_of(inside);  // the sums below do not depend on the order
    double squares = 0.0, below = 0.0;
    for (const double v : inside) {
        if (v < middle) {
            squares += (v - middle) * (v - middle);
            below += 1.0;
        } else if (v == middle) {
            below += 0.5;
        }
    }
    return {current.centre, below > 0.0 ? std::sqrt(squares / below) / clipped_deviation : 0.0};
}

std::vector<std::size_t> tile_edges(std::size_t length) {
    const std::size_t tiles = std::max<std::size_t>(1, (length + tile_side / 2) / tile_side);
    std::vector<std::size_t> edges(tiles + 1);
    for (std::size_t i = 0; i <= tiles; ++i) edges[i] = i * length / tiles;
    return edges;
}

double centre_of(const std::vector<std::size_t>& edges, std::size_t i) {
    return (double(edges[i]) + double(edges[i + 1]) - 1.0) / 2.0;
}

// The tile interval whose centres bracket `position` (the outer ones beyond the centres) and
// the position's fraction along it.
std::pair<std::size_t, double> bracket(const std::vector<std::size_t>& edges, double position) {
    const std::size_t tiles = edges.size() - 1;
    if (tiles == 1) return {0, 0.0};
    // The tiles are of nearly equal size: the guess is at most one interval off.
    const double length = double(edges.back());
    const double guess = std::floor((position + 0.5) * double(tiles) / length - 0.5);
    std::size_t i = std::size_t(std::clamp(guess, 0.0, double(tiles - 2)));
    while (i > 0 && position < centre_of(edges, i)) --i;
    while (i + 2 < tiles && position >= centre_of(edges, i + 1)) ++i;
    const double left = centre_of(edges, i), right = centre_of(edges, i + 1);
    return {i, (position - left) / (right - left)};
}

// The 3 x 3 median of every tile's level, the grid continued linearly one tile beyond its
// edges so that a gradient keeps its slope there.
std::vector<double> median_filtered(const std::vector<double>& levels, std::size_t columns, std::size_t rows) {
    const std::size_t wide = columns + 2, high = rows + 2;
    std::vector<double> grid(wide * high);
    auto at = [&](std::size_t x, std::size_t y) -> double& { return grid[y * wide + x]; };
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < columns; ++x) at(x + 1, y + 1) = levels[y * columns + x];
        at(0, y + 1) = columns > 1 ? 2.0 * at(1, y + 1) - at(2, y + 1) : at(1, y + 1);
        at(columns + 1, y + 1) = columns > 1 ? 2.0 * at(columns, y + 1) - at(columns - 1, y + 1) : at(columns, y + 1);
    }
    for (std::size_t x = 0; x < wide; ++x) {
        at(x, 0) = rows > 1 ? 2.0 * at(x, 1) - at(x, 2) : at(x, 1);
        at(x, rows + 1) = rows > 1 ? 2.0 * at(x, rows) - at(x, rows - 1) : at(x, rows);
    }
    std::vector<double> filtered(levels.size());
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < columns; ++x) {
            double window[9];
            std::size_t n = 0;
            for (std::size_t dy = 0; dy < 3; ++dy)
                for (std::size_t dx = 0; dx < 3; ++dx) window[n++] = at(x + dx, y + dy);
            filtered[y * columns + x] = base::median(std::span<const double>(window, n));
        }
    return filtered;
}

}  // namespace

BackgroundMap::BackgroundMap(std::span<const std::uint16_t> samples, std::size_t width, std::size_t height,
                             Noise noise)
    : width_(width), height_(height) {
    estimate(samples, noise);
}

BackgroundMap::BackgroundMap(std::span<const double> samples, std::size_t width, std::size_t height, Noise noise)
    : width_(width), height_(height) {
    estimate(samples, noise);
}

template <class T>
void BackgroundMap::estimate(std::span<const T> samples, Noise noise) {
    column_edges_ = tile_edges(width_);
    row_edges_ = tile_edges(height_);
    column_brackets_.resize(width_);
    for (std::size_t x = 0; x < width_; ++x) column_brackets_[x] = bracket(column_edges_, double(x));
    const std::size_t columns = column_edges_.size() - 1, rows = row_edges_.size() - 1;
    // Every tile's samples on a regular sub-grid, less the surface at each when asked.
    auto tile_statistics = [&](std::size_t tile, bool about_surface) {
        const std::size_t tx = tile % columns, ty = tile / columns;
        const std::size_t x0 = column_edges_[tx], x1 = column_edges_[tx + 1];
        const std::size_t y0 = row_edges_[ty], y1 = row_edges_[ty + 1];
        std::size_t stride = 1;
        while ((x1 - x0 + stride - 1) / stride * ((y1 - y0 + stride - 1) / stride) > samples_per_tile) ++stride;
        std::vector<double> values;
        values.reserve((x1 - x0 + stride - 1) / stride * ((y1 - y0 + stride - 1) / stride));
        for (std::size_t y = y0; y < y1; y += stride)
            for (std::size_t x = x0; x < x1; x += stride) values.push_back(double(samples[y * width_ + x]));
        if (about_surface) {
            std::vector<double> surface(values.size());
            level_grid(x0, x1, y0, y1, stride, surface);
            for (std::size_t i = 0; i < values.size(); ++i) values[i] -= surface[i];
        }
        return clipped_statistics(values);
    };
    auto all_tiles = [&](bool about_surface) {
        return platform::parallel_map<Clipped>(columns * rows, 1,
                                               [&](std::size_t tile) { return tile_statistics(tile, about_surface); });
    };
    const std::vector<Clipped> first = all_tiles(false);
    levels_.resize(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) levels_[i] = first[i].centre;
    levels_ = median_filtered(levels_, columns, rows);
    // Across a steep gradient the first clip is too wide to take the stars out: the levels are
    // taken again about the first surface, where it is not.
    const std::vector<Clipped> second = all_tiles(true);
    for (std::size_t i = 0; i < second.size(); ++i) levels_[i] += second[i].centre;
    levels_ = median_filtered(levels_, columns, rows);
    double total = 0.0;
    for (const double level : levels_) total += level;
    mean_level_ = total / double(levels_.size());
    if (noise == Noise::skipped) return;
    const std::vector<Clipped> about_surface = all_tiles(true);
    std::vector<double> sigmas(about_surface.size());
    for (std::size_t i = 0; i < sigmas.size(); ++i) sigmas[i] = about_surface[i].sigma;
    sigma_ = base::median(std::span<const double>(sigmas));
}

void BackgroundMap::level_grid(std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1, std::size_t stride,
                               std::span<double> out) const {
    const std::size_t columns = column_edges_.size() - 1;
    std::size_t k = 0;
    for (std::size_t y = y0; y < y1; y += stride) {
        const auto [j, t] = bracket(row_edges_, double(y));
        const std::size_t j1 = std::min(j + 1, row_edges_.size() - 2);
        for (std::size_t x = x0; x < x1; x += stride) {
            const auto [i, s] = column_brackets_[x];
            const std::size_t i1 = std::min(i + 1, columns - 1);
            const double top = levels_[j * columns + i] * (1.0 - s) + levels_[j * columns + i1] * s;
            const double bottom = levels_[j1 * columns + i] * (1.0 - s) + levels_[j1 * columns + i1] * s;
            out[k++] = top * (1.0 - t) + bottom * t;
        }
    }
}

void BackgroundMap::level_row(std::size_t y, std::span<double> row) const {
    const std::size_t columns = column_edges_.size() - 1;
    const auto [j, t] = bracket(row_edges_, double(y));
    const std::size_t j1 = std::min(j + 1, row_edges_.size() - 2);
    std::vector<double> along(columns);
    for (std::size_t i = 0; i < columns; ++i)
        along[i] = levels_[j * columns + i] * (1.0 - t) + levels_[j1 * columns + i] * t;
    if (columns == 1) {
        std::fill_n(row.begin(), width_, along[0]);
        return;
    }
    for (std::size_t x = 0; x < width_; ++x) {
        const auto [i, s] = column_brackets_[x];
        row[x] = along[i] * (1.0 - s) + along[i + 1] * s;
    }
}

}  // namespace vantu::stars
