#include "stacking/calibration_masters/calibration_sample_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t grain = 1 << 16;

template <typename Operation>
void zip_in_place(std::span<float> light, std::span<const float> master, Operation operation) {
    const std::size_t count = std::min(light.size(), master.size());
    float* const out = light.data();
    const float* const in = master.data();
    platform::parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = operation(out[i], in[i]);
    });
}

}  // namespace

void subtract_samples(std::span<float> light, std::span<const float> master) {
    zip_in_place(light, master, [](float l, float m) { return l - m; });
}

void subtract_scaled_samples(std::span<float> light, std::span<const float> master, float scale) {
    // The build never contracts this into a fused multiply-add (-ffp-contract=off).
    zip_in_place(light, master, [scale](float l, float m) { return l - m * scale; });
}

void divide_by_flat(std::span<float> light, std::span<const float> flat) {
    constexpr float smallest_response = 1e-6f;
    zip_in_place(light, flat, [](float l, float f) {
        // NaN fails both comparisons.
        return f > smallest_response && f < std::numeric_limits<float>::infinity()
                   ? l / f
                   : std::numeric_limits<float>::quiet_NaN();
    });
}

}  // namespace vantu::stacking
