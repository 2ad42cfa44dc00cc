#pragma once

// Applying a fitted model to an image: subtracting an additive gradient or dividing out a
// multiplicative one, blended with the identity by the strength; non-finite samples are left
// as they were.

#include <expected>
#include <span>
#include <vector>

#include "background/background_error.hpp"
#include "background/background_model.hpp"

namespace vantu::background {

enum class CorrectionMode { subtract, divide };

// `samples`: width x height x channels floats of the model's size, channels of a pixel
// adjacent. A divide that would meet a zero, sign-flipped or non-finite model value fails
// before anything is corrected, naming the first such sample in row-major order.
std::expected<std::vector<float>, BackgroundError> correct_with_background(const BackgroundModel& model,
                                                                           std::span<const float> samples,
                                                                           CorrectionMode mode, double strength);

}  // namespace vantu::background
