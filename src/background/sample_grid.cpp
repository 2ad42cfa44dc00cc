/*
 * Chooses where the background of an image is measured. background_sample_grid turns the image
 * size and options into a box radius, a range of box centres and a node count per axis.
 * place_background_samples visits the nodes row by row, measures a box at each and, when search
 * steps are allowed, lets refine_background_sample walk it towards a lower score. Nodes that
 * cannot be measured, or that end on a position already taken, add no sample, so the result may be
 * empty.
 */
#include "background/sample_grid.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/saturating_cast.hpp"

namespace vantu::background {
namespace {

// To the nearest integer, halves away from zero, saturating into a size.
std::size_t rounded(double value) { return base::saturating_cast<std::size_t>(std::round(value)); }

std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Spreads the nodes evenly with both ends included. Needs hi >= lo and at least two nodes. With lo
// 10, hi 110 and 4 nodes the positions are 10, 43, 77 and 110.
std::size_t node_position(std::size_t lo, std::size_t hi, std::size_t index, std::size_t nodes) {
    return lo + rounded(static_cast<double>(index) * static_cast<double>(hi - lo) / static_cast<double>(nodes - 1));
}

// Lower is better: the channel mean plus a quarter of the dispersion. Values 0.2 and 0.4 with
// dispersion 0.04 score 0.31.
double score(const BackgroundSample& sample) {
    double sum = 0.0;
    for (double value : sample.values) sum += value;
    return sum / static_cast<double>(sample.values.size()) + 0.25 * sample.dispersion;
}

// A step of `delta` boxes from `position`, saturating at 0 and clamped to [lo, hi].
std::size_t stepped(std::size_t position, int delta, std::size_t radius, std::size_t lo, std::size_t hi) {
    // The subtraction stops at 0 because a wrapped unsigned value would be clamped to hi, the
    // wrong end.
    const std::size_t moved = delta < 0 ? saturating_sub(position, radius) : delta > 0 ? position + radius : position;
    return std::clamp(moved, lo, hi);
}

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

BackgroundSample refine_background_sample(const BackgroundImageView& image, const BackgroundSampleGrid& grid,
                                          std::size_t steps, BackgroundSample current) {
    const std::size_t x0 = current.x, y0 = current.y, r = grid.radius;
    for (std::size_t round = 0; round < steps; ++round) {
        std::optional<BackgroundSample> best;
        double best_score = score(current);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const std::size_t x = stepped(current.x, dx, r, grid.x_lo, grid.x_hi);
                const std::size_t y = stepped(current.y, dy, r, grid.y_lo, grid.y_hi);
                if (distance(x, x0) > grid.max_travel || distance(y, y0) > grid.max_travel) continue;
                std::optional<BackgroundSample> candidate = measure_background_box(image, x, y, r);
                if (!candidate) continue;
                const double candidate_score = score(*candidate);
                // Strictly lower, so each move reduces the score and the walk cannot circle; on
                // ties the first candidate wins.
                if (candidate_score < best_score) {
                    best_score = candidate_score;
                    best = std::move(candidate);
                }
            }
        }
        // A candidate clamped onto the current position scores the same and never wins.
        if (!best || (best->x == current.x && best->y == current.y)) break;
        current = std::move(*best);
    }
    return current;
}

}  // namespace

std::size_t BackgroundSampleGrid::node_x(std::size_t i) const { return node_position(x_lo, x_hi, i, nodes_x); }
std::size_t BackgroundSampleGrid::node_y(std::size_t j) const { return node_position(y_lo, y_hi, j, nodes_y); }

BackgroundSampleGrid background_sample_grid(std::size_t width, std::size_t height, const BackgroundFitOptions& options) {
    BackgroundSampleGrid grid;
    const std::size_t requested =
        options.sample_radius.value_or(std::clamp<std::size_t>(rounded(0.025 * static_cast<double>(height)), 3, 25));
    // Caps even a requested radius: 25 on 40 x 30 pixels becomes (30 - 1) / 4 = 7. Both sides must
    // be at least 1, as the subtraction is unsigned.
    grid.radius = std::min(requested, std::max<std::size_t>((std::min(width, height) - 1) / 4, 1));
    const std::size_t r = grid.radius;
    grid.margin_x = std::max(rounded(options.border_fraction * static_cast<double>(width)), r);
    grid.margin_y = std::max(rounded(options.border_fraction * static_cast<double>(height)), r);
    grid.x_lo = std::min(saturating_sub(width, r + 1), grid.margin_x);
    // Never below x_lo, which std::clamp and the unsigned hi - lo rely on. With width 100 and
    // radius 5, margin 10 gives 10 to 89; margin 60 gives 60 and 39, raised to 60.
    grid.x_hi = std::max(saturating_sub(width - 1, grid.margin_x), grid.x_lo);
    grid.y_lo = std::min(saturating_sub(height, r + 1), grid.margin_y);
    grid.y_hi = std::max(saturating_sub(height - 1, grid.margin_y), grid.y_lo);
    const double longer = static_cast<double>(std::max(width, height));
    const double per_axis = static_cast<double>(options.samples_per_axis);
    // The longer side gets samples_per_axis nodes, the other its share: 300 x 200 with 12 gives 12
    // and 8. The minimum of 3 keeps node_position from dividing by zero.
    grid.nodes_x = std::max<std::size_t>(rounded(static_cast<double>(width) * per_axis / longer), 3);
    grid.nodes_y = std::max<std::size_t>(rounded(static_cast<double>(height) * per_axis / longer), 3);
    grid.max_travel = r * options.search_steps;
    return grid;
}

PlacedSamples place_background_samples(const BackgroundImageView& image, const BackgroundFitOptions& options) {
    const BackgroundSampleGrid grid = background_sample_grid(image.width, image.height, options);
    PlacedSamples placed{{}, grid.radius};
    placed.samples.reserve(grid.nodes_x * grid.nodes_y);
    std::set<std::pair<std::size_t, std::size_t>> used;
    for (std::size_t j = 0; j < grid.nodes_y; ++j) {
        for (std::size_t i = 0; i < grid.nodes_x; ++i) {
            std::optional<BackgroundSample> sample =
                measure_background_box(image, grid.node_x(i), grid.node_y(j), grid.radius);
            if (!sample) continue;
            if (options.search_steps > 0)
                sample = refine_background_sample(image, grid, options.search_steps, std::move(*sample));
            // Walks from different nodes can meet; the first in node order keeps the position.
            // Equal centres would give the thin-plate system identical rows when smoothing is 0.
            if (!used.insert({sample->x, sample->y}).second) continue;
            placed.samples.push_back(std::move(*sample));
        }
    }
    return placed;
}

}  // namespace vantu::background
