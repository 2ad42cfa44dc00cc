// Baseline build of the threshold kernel: SSE2, 4 lanes, which every x86-64 processor has.
#include <immintrin.h>

#include "core/detect/detect_threshold.hpp"

namespace vantu::core::baseline {
namespace {

struct Lanes {
    static constexpr std::size_t width = 4;
    using Vector = __m128;
    static Vector broadcast(float value) { return _mm_set1_ps(value); }
    static Vector load(const float* from) { return _mm_loadu_ps(from); }
    static void store(float* to, Vector value) { _mm_storeu_ps(to, value); }
    static Vector subtract(Vector a, Vector b) { return _mm_sub_ps(a, b); }
    static Vector keep_above(Vector threshold, Vector d) {
        return _mm_and_ps(_mm_cmplt_ps(threshold, d), d);
    }
};

}  // namespace

#include "core/detect/detect_threshold_body.inl"

}  // namespace vantu::core::baseline
