#pragma once

// The two kernels of normalization. A finite sample v becomes fma(v, gain, offset), rounded
// once to 32 bits; NaN and ±infinity stay. Every build gives the same bits.

#include <cstddef>
#include <span>

namespace vantu::stacking {

// `values` in consecutive whole chunks of gains.size() samples (a shorter tail is left
// alone); sample k of a chunk, k < min(gains.size(), offsets.size()), takes gains[k] and
// offsets[k].
using ApplyGainOffsetRows = void (*)(std::span<float> values, std::span<const float> gains,
                                     std::span<const float> offsets);

// For k below the shortest of the five lengths: gain = gains_lower[k] × t + gains_upper[k] ×
// (1 - t), offset likewise, each product rounded before the addition; then the sample rule.
using ApplyBlendedGainOffsetRow = void (*)(std::span<float> values, std::span<const float> gains_upper,
                                           std::span<const float> gains_lower, std::span<const float> offsets_upper,
                                           std::span<const float> offsets_lower, float t);

// Through the process's slot: the first call picks the build for this processor.
void apply_gain_offset_rows(std::span<float> values, std::span<const float> gains, std::span<const float> offsets);
void apply_blended_gain_offset_row(std::span<float> values, std::span<const float> gains_upper,
                                   std::span<const float> gains_lower, std::span<const float> offsets_upper,
                                   std::span<const float> offsets_lower, float t);

struct GainOffsetBuild {
    const char* name;
    ApplyGainOffsetRows gain_offset_rows;
    ApplyBlendedGainOffsetRow blended_gain_offset_row;
};

namespace avx2_fma {
extern const GainOffsetBuild gain_offset_build;
}
namespace baseline {
extern const GainOffsetBuild gain_offset_build;
}

// Every build this processor can run, best first (for tests that compare them).
std::span<const GainOffsetBuild> runnable_gain_offset_builds();

// Test hook: puts the named build into both slots; false when this processor has no such build.
bool force_gain_offset_build_for_tests(const char* name);

}  // namespace vantu::stacking
