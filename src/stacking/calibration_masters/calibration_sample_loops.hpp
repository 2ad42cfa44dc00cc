#pragma once

// The in-place sample loop of calibration, on the shared pool: every master present is
// applied to a sample in one pass over memory, in the order bias, dark, flat. The samples
// are paired up to the shortest present length; elements are independent, so the split
// never changes the result.

#include <span>

namespace vantu::stacking {

// The masters applied to a light; an empty span is a master that is absent. The dark's scale
// (an exposure ratio) is never NaN; the light shares no samples with the masters.
struct LightMasterSamples {
    std::span<const float> bias;
    std::span<const float> dark;
    float dark_scale = 1.0f;
    std::span<const float> flat;
};

// light - bias, then - (dark * dark_scale) with the product rounded to float first, then
// / flat where the flat sample is finite and above 1e-6 and a quiet NaN elsewhere.
void calibrate_samples(std::span<float> light, const LightMasterSamples& masters);

// light - master.
void subtract_samples(std::span<float> light, std::span<const float> master);

}  // namespace vantu::stacking
