/*
 * Applies the masters to a light in place by handing sample ranges to one kernel on the thread
 * pool. Plain subtraction takes the same route, with the master passed as the bias and the other
 * two left empty.
 */
#include "stacking/calibration_masters/calibration_sample_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "platform/threads/thread_pool.hpp"
#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t grain = 1 << 16;

}  // namespace

void calibrate_samples(std::span<float> light, const LightMasterSamples& masters) {
    // With no master there is nothing to apply, and the light keeps its exact bits.
    if (masters.bias.empty() && masters.dark.empty() && masters.flat.empty()) return;
    // Which of two NaNs a product keeps is the compiler's choice of operand order, which the
    // builds do not share.
    if (!masters.dark.empty() && std::isnan(masters.dark_scale)) throw std::logic_error("dark scale is NaN");
    // Only present masters shorten the count, as an empty span means absent and not zero samples;
    // light samples past the count stay as they were.
    std::size_t count = light.size();
    for (const std::span<const float> master : {masters.bias, masters.dark, masters.flat})
        if (!master.empty()) count = std::min(count, master.size());
    const CalibrationSampleKernel kernel = calibration_sample_kernel();
    float* const out = light.data();
    platform::parallel_for(count, grain, [&](std::size_t begin, std::size_t end) { kernel(out, masters, begin, end); });
}

void subtract_samples(std::span<float> light, std::span<const float> master) {
    LightMasterSamples masters;
    // The dark and flat spans stay empty, so bias subtraction is the only step left.
    masters.bias = master;
    calibrate_samples(light, masters);
}

}  // namespace vantu::stacking
