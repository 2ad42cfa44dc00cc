#include "stacking/calibration_masters/calibration_sample_loops.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t grain = 1 << 16;

// One body per combination of masters, so the loop carries no per-sample test of presence.
template <bool with_bias, bool with_dark, bool with_flat>
void calibrate_range(float* light, const LightMasterSamples& masters, std::size_t begin, std::size_t end) {
    constexpr float smallest_response = 1e-6f;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float* const bias = masters.bias.data();
    const float* const dark = masters.dark.data();
    const float* const flat = masters.flat.data();
    const float scale = masters.dark_scale;
    for (std::size_t i = begin; i < end; ++i) {
        float value = light[i];
        if constexpr (with_bias) value = value - bias[i];
        // The build never contracts this into a fused multiply-add (-ffp-contract=off).
        if constexpr (with_dark) value = value - dark[i] * scale;
        if constexpr (with_flat) {
            const float response = flat[i];
            // NaN fails both comparisons.
            value = response > smallest_response && response < infinity ? value / response
                                                                         : std::numeric_limits<float>::quiet_NaN();
        }
        light[i] = value;
    }
}

template <bool with_bias, bool with_dark, bool with_flat>
void calibrate_on_pool(std::span<float> light, const LightMasterSamples& masters, std::size_t count) {
    float* const out = light.data();
    platform::parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
        calibrate_range<with_bias, with_dark, with_flat>(out, masters, begin, end);
    });
}

}  // namespace

void calibrate_samples(std::span<float> light, const LightMasterSamples& masters) {
    const bool bias = !masters.bias.empty(), dark = !masters.dark.empty(), flat = !masters.flat.empty();
    std::size_t count = light.size();
    if (bias) count = std::min(count, masters.bias.size());
    if (dark) count = std::min(count, masters.dark.size());
    if (flat) count = std::min(count, masters.flat.size());
    switch ((bias ? 4 : 0) | (dark ? 2 : 0) | (flat ? 1 : 0)) {
        case 0: return;
        case 1: return calibrate_on_pool<false, false, true>(light, masters, count);
        case 2: return calibrate_on_pool<false, true, false>(light, masters, count);
        case 3: return calibrate_on_pool<false, true, true>(light, masters, count);
        case 4: return calibrate_on_pool<true, false, false>(light, masters, count);
        case 5: return calibrate_on_pool<true, false, true>(light, masters, count);
        case 6: return calibrate_on_pool<true, true, false>(light, masters, count);
        default: return calibrate_on_pool<true, true, true>(light, masters, count);
    }
}

void subtract_samples(std::span<float> light, std::span<const float> master) {
    LightMasterSamples masters;
    masters.bias = master;
    calibrate_samples(light, masters);
}

}  // namespace vantu::stacking
