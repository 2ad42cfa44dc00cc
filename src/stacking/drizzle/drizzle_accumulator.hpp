#pragma once

// Drizzle state for a reference grid: flux and weight sums on a grid `scale` times finer.
// Reference pixel (x, y) covers output pixels x·scale … (x + 1)·scale − 1 (and likewise in y).

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct DrizzleOptions {
    std::optional<float> drop_shrink;  // drop side in input pixels; absent: 1.0 for Bayer frames, else 0.9
    std::uint32_t scale = 1;           // 1 to 4
};

struct DrizzleAccumulator {
    base::Buffer<float> flux;    // sum of value × area × frame weight, StackImage layout
    base::Buffer<float> weight;  // sum of area × frame weight
    std::uint64_t width = 0;    // the reference grid
    std::uint64_t height = 0;
    std::uint64_t channels = 0;  // 1 or 3
    std::uint64_t output_width = 0;
    std::uint64_t output_height = 0;
    std::optional<float> drop_shrink;
    std::uint32_t scale = 1;
};

// "drizzle scale must be 1 to 4", then "drizzle drop shrink must be greater than 0 and at
// most 1" for a given shrink that is not finite or outside (0, 1].
std::expected<void, StackError> check_drizzle_options(const DrizzleOptions& options);

// Zeroed sums, or StackError::Stacking; a refusal allocates nothing.
std::expected<DrizzleAccumulator, StackError> new_drizzle_accumulator(std::uint64_t width, std::uint64_t height,
                                                                      std::uint64_t channels,
                                                                      const DrizzleOptions& options);

struct DrizzleImages {
    StackImage image;   // flux / weight, NaN where the weight is not positive
    StackImage weight;  // the accumulator's weight sums, moved
    std::uint32_t scale = 1;
};

std::expected<DrizzleImages, StackError> weighted_sums_to_image(DrizzleAccumulator&& accumulator);

}  // namespace vantu::stacking
