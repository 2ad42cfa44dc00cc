#pragma once

// One frame to drizzle as the caller lends it, and what the drizzle prepares of it before
// any drop is added.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fits/fits_frame_keywords.hpp"
#include "stacking/normalization/local_normalization_rows.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/normalization/registered_frame_mapping.hpp"
#include "stacking/sample_outcome_codes.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Borrowed for the call. `image` is the calibrated frame in its own geometry: a one-channel
// mosaic when `bayer` is set, else with the accumulator's channels.
struct DrizzleFrame {
    std::span<const float> weights;  // one per accumulator channel
    const StackImage& image;
    const RegisteredFrameMapping& registration;
    const NormalizationMap& normalization;  // fitted on the reference grid
    const SampleOutcomeCodes& outcomes;     // on the reference grid
    std::optional<fits::BayerPattern> bayer;
    std::uint64_t x_offset = 0;
    std::uint64_t y_offset = 0;
};

// A mapped drop on the output grid, in output pixels.
struct DropShape {
    bool axis_aligned = true;
    double half_x = 0.0, half_y = 0.0;  // half sizes of the rectangle, when axis_aligned
    double u_x = 0.0, u_y = 0.0;        // centre to the middle of the right edge
    double v_x = 0.0, v_y = 0.0;        // centre to the middle of the lower edge
    double bound_x = 0.0, bound_y = 0.0;  // half sizes of the bounding box
};

// The output grid and reference grid every band kernel shares.
struct DrizzleGrid {
    std::uint64_t width = 0;  // reference grid
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::uint32_t scale = 1;
};

inline constexpr std::uint64_t drizzle_lattice_spacing = 16;  // frame pixels between lattice nodes

// Plain pointers and sizes into a frame and its preparation: all the band kernel reads, so the
// kernel's processor builds instantiate no shared inline code.
struct DrizzleFrameView {
    const float* samples = nullptr;  // the frame image
    std::uint64_t frame_width = 0;
    std::uint64_t frame_height = 0;
    bool bayer = false;
    const float* weights = nullptr;
    const std::uint64_t* outcome_words = nullptr;  // 2 bits per reference sample
    bool global_map = true;
    const float* gains = nullptr;
    const float* offsets = nullptr;
    std::uint64_t tiles_x = 1;
    std::uint64_t map_channels = 1;
    const AxisWeight* column_weights = nullptr;  // tiled maps only
    const AxisWeight* row_weights = nullptr;
    const double* nodes = nullptr;  // lattice kind only
    const DropShape* cells = nullptr;
};

// Move-only: the view points into the vectors below, whose storage a move keeps and a copy does not.
struct PreparedDrizzleFrame {
    PreparedDrizzleFrame() = default;
    PreparedDrizzleFrame(PreparedDrizzleFrame&&) = default;
    PreparedDrizzleFrame& operator=(PreparedDrizzleFrame&&) = default;

    DrizzleFrameView view;  // set once the vectors below are final
    // Similarity kind: one shape, the linear part (a, b) and the transform itself.
    DropShape shape;
    double a = 1.0, b = 0.0;
    SimilarityTransform similarity;
    // Lattice kind (a warp is present): reference positions of frame points every 16 pixels,
    // (x, y) per node, and the shape of each cell by its upper-left node.
    const PolynomialWarp* warp = nullptr;
    std::vector<double> nodes;
    std::vector<DropShape> cells;
    std::uint64_t nodes_per_row = 0;
    std::uint8_t cfa[2][2] = {{0, 0}, {0, 0}};  // channel by [row parity][column parity]
    // Axis tables of a tiled map; empty for a global one.
    std::vector<AxisWeight> column_weights;
    std::vector<AxisWeight> row_weights;
};

}  // namespace vantu::stacking
