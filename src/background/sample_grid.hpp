#pragma once

// Where the background is measured: one box radius and margin from the image size, a grid of
// nodes over the allowed centre range, and a short walk of each node towards a darker, quieter
// box nearby.

#include <cstddef>
#include <utility>
#include <vector>

#include "background/background_inputs.hpp"
#include "background/background_sample.hpp"

namespace vantu::background {

struct BackgroundSampleGrid {
    std::size_t radius;  // box radius, also the step of the local search
    std::size_t margin_x, margin_y;
    std::size_t x_lo, x_hi, y_lo, y_hi;  // inclusive range of box centres
    std::size_t nodes_x, nodes_y;
    std::size_t max_travel;  // per axis, from the node's grid position

    std::size_t node_x(std::size_t i) const;
    std::size_t node_y(std::size_t j) const;
};

BackgroundSampleGrid background_sample_grid(std::size_t width, std::size_t height, const BackgroundFitOptions& options);

struct PlacedSamples {
    std::vector<BackgroundSample> samples;  // in node order, at distinct positions
    std::size_t radius;
};

// Cannot fail: nodes whose boxes cannot be measured give no sample.
PlacedSamples place_background_samples(const BackgroundImageView& image, const BackgroundFitOptions& options);

}  // namespace vantu::background
