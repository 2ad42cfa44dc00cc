/*
 * Maps each float to (value - minimum) / range, computed in double and narrowed at the end, with 0
 * for NaN and infinities. Calls go through a slot set up with best_rescale; the baseline build
 * takes four samples at a time and leaves the last few to unit_range_sample, which follows the
 * same steps.
 */
#include "core/detect/detect_unit_range.hpp"

#include <emmintrin.h>

#include <cmath>
#include <limits>

#include "platform/processor/kernel_builds.hpp"

namespace vantu::core {
namespace {

constexpr float largest = std::numeric_limits<float>::max();

// All ones in the lanes whose value is finite (a NaN compares false).
__m128 finite_lanes(__m128 v) {
    // Clearing the sign bit leaves the absolute value, so one compare refuses both infinities.
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmple_ps(magnitude, _mm_set1_ps(largest));
}

using UnitRangeRescale = void (*)(const float*, float*, std::size_t, const UnitRange&);

constexpr platform::TargetBuild<UnitRangeRescale> builds[] = {
    {platform::CpuTarget::avx512, &avx512::rescale_to_unit_range},
    {platform::CpuTarget::baseline, &baseline::rescale_to_unit_range},
};

UnitRangeRescale best_rescale() { return platform::best_build(builds); }

}  // namespace

// Nothing is clamped: with minimum 100 and range 400, 200 gives 0.25 and 600 gives 1.25.
float unit_range_sample(float value, const UnitRange& scale) {
    return std::fabs(value) <= largest ? float((double(value) - scale.minimum) / scale.range) : 0.0f;
}

// SSE2, which every x86-64 processor has: each quotient divided.
void baseline::rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale) {
    const __m128d low = _mm_set1_pd(scale.minimum), span = _mm_set1_pd(scale.range);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(source + i);
        const __m128d first = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(v), low), span);
        // The conversion to double reads just the two low lanes, so movehl first brings the upper
        // two down.
        const __m128d second = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), low), span);
        const __m128 scaled = _mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second));
        // Non-finite lanes go through the arithmetic too, and the mask then replaces their results
        // with +0.
        _mm_storeu_ps(target + i, _mm_and_ps(finite_lanes(v), scaled));
    }
    for (; i < count; ++i) target[i] = unit_range_sample(source[i], scale);
}

void rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale) {
    platform::KernelSlot<best_rescale>::call(source, target, count, scale);
}

}  // namespace vantu::core
