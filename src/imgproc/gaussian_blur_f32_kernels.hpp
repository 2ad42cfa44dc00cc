#pragma once

// The arithmetic of the float blur's two passes, one build per route. Borders are resolved by
// the caller: the row kernel reads a row padded by the radius, the column kernel a list of
// the ksize rows of its window (centre at index ksize / 2).

#include <cstddef>

namespace vantu::imgproc {

using GaussianRowF32 = void (*)(const float* padded, float* out, std::size_t width, const float* taps,
                                std::size_t ksize);
using GaussianColumnF32 = void (*)(const float* const* rows, float* out, std::size_t width,
                                   const float* taps, std::size_t ksize);

// Every product and sum rounded on its own.
namespace plain_route {
void gaussian_row_f32(const float* padded, float* out, std::size_t width, const float* taps, std::size_t ksize);
void gaussian_column_f32(const float* const* rows, float* out, std::size_t width, const float* taps,
                         std::size_t ksize);
}  // namespace plain_route

// The fused multiply-adds of the route's contract; needs AVX and FMA3.
namespace fused_route {
void gaussian_row_f32(const float* padded, float* out, std::size_t width, const float* taps, std::size_t ksize);
void gaussian_column_f32(const float* const* rows, float* out, std::size_t width, const float* taps,
                         std::size_t ksize);
}  // namespace fused_route

}  // namespace vantu::imgproc
