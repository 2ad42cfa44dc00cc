#pragma once

// What every composition receives: how its channels are normalized and which part of the
// shared grid it keeps.

#include <cstdint>
#include <expected>

#include "stacking/crop/crop_mode.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

enum class ColorNormalization {
    None,        // channels are mixed as they are
    Percentile,  // each channel maps its black and white percentiles onto 0 and 1
};

struct CompositionOptions {
    ColorNormalization normalization = ColorNormalization::Percentile;
    float black_percentile = 0.001f;
    float white_percentile = 0.995f;
    std::uint64_t normalization_samples = 1000000;  // most pixels sampled per channel for the levels
    bool display_referred = false;                  // inputs already stretched for display
    CropMode crop = CropMode::None;
};

// Under percentile normalization: 0 <= black < white <= 1, both finite, at least one sample,
// and no display-referred inputs. Under none nothing is checked.
std::expected<void, StackError> validate_composition_options(const CompositionOptions& options);

}  // namespace vantu::stacking
