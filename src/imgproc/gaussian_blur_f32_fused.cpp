// The fused route: AVX registers and FMA3 for exactly the multiply-adds the route fuses.
#include <cstddef>

#include <immintrin.h>

#include "imgproc/gaussian_blur_f32_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx,fma")

namespace vantu::imgproc::fused_route {

using f32x8 = __m256;

namespace {
inline f32x8 madd(f32x8 a, f32x8 b, f32x8 c) { return _mm256_fmadd_ps(a, b, c); }
inline float madd_scalar(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
}  // namespace

#include "imgproc/gaussian_blur_f32_body.inl"

}  // namespace vantu::imgproc::fused_route

VANTU_TARGET_END
