#pragma once

// The in-place sample loops of calibration, on the shared pool. Each pairs the samples of two
// buffers up to the shorter length; elements are independent, so the split never changes
// the result.

#include <span>

namespace vantu::stacking {

// light - master.
void subtract_samples(std::span<float> light, std::span<const float> master);
// light - (master * scale), the product rounded to float before the subtraction.
void subtract_scaled_samples(std::span<float> light, std::span<const float> master, float scale);
// light / flat where the flat sample is finite and above 1e-6; a quiet NaN elsewhere.
void divide_by_flat(std::span<float> light, std::span<const float> flat);

}  // namespace vantu::stacking
