#pragma once

// The options of one batch integration and the checks every driver runs before it reads a
// frame.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// The shape every frame of a batch integration shares.
struct BatchShape {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;

    std::size_t samples() const { return width * height * channels; }
};

struct BatchStackOptions {
    // One list per frame: 1 weight for one-channel frames, 3 for three-channel frames.
    std::optional<std::vector<std::vector<float>>> frame_weights;
    std::optional<std::filesystem::path> scratch_directory;
    float sigma_low = 3.0f;
    float sigma_high = 3.0f;
    base::CancelPoll* cancel = nullptr;  // polled between bands and at every band chunk
    std::uint64_t band_budget_bytes = 1073741824;
    float minimum_sigma = 1e-6f;  // floor of every test's standard deviation
};

std::expected<void, StackError> validate_batch_stack_options(std::size_t frame_count,
                                                             const BatchStackOptions& options);

}  // namespace vantu::stacking
