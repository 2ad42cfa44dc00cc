// The plain route: nothing fused, built for the baseline processor.
#include <cstddef>

#include "imgproc/gaussian_blur_f32_kernels.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"  // 32-byte vectors stay inside this file

namespace vantu::imgproc::plain_route {

using f32x8 = float __attribute__((vector_size(32)));

namespace {
inline f32x8 madd(f32x8 a, f32x8 b, f32x8 c) { return a * b + c; }
inline float madd_scalar(float a, float b, float c) { return a * b + c; }
}  // namespace

#include "imgproc/gaussian_blur_f32_body.inl"

}  // namespace vantu::imgproc::plain_route
