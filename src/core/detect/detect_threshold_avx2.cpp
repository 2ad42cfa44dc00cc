// AVX2 build of the threshold kernel: 8 lanes.
#include <immintrin.h>

#include "core/detect/detect_threshold.hpp"
#include "platform/processor/target_region.hpp"

// The project headers stand before this line and the shared kernel body after it.
VANTU_TARGET_BEGIN("avx2")

namespace vantu::core::avx2 {
namespace {

struct Lanes {
    static constexpr std::size_t width = 8;
    using Vector = __m256;
    static Vector broadcast(float value) { return _mm256_set1_ps(value); }
    static Vector load(const float* from) { return _mm256_loadu_ps(from); }
    static void store(float* to, Vector value) { _mm256_storeu_ps(to, value); }
    static Vector subtract(Vector a, Vector b) { return _mm256_sub_ps(a, b); }
    // A lane equal to its threshold is dropped. The ordered compare is false when either side is
    // NaN, and masking d turns every dropped lane into +0.
    static Vector keep_above(Vector threshold, Vector d) {
        return _mm256_and_ps(_mm256_cmp_ps(threshold, d, _CMP_LT_OQ), d);
    }
};

}  // namespace

#include "core/detect/detect_threshold_body.inl"

}  // namespace vantu::core::avx2

VANTU_TARGET_END
