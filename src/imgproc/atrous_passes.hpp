#pragma once

// The float32 a trous B3-spline passes of the star detector: taps at -2s, -s, 0, s, 2s with
// weights 1/16, 1/4, 3/8, 1/4, 1/16, edges mirrored (`reflect`), every product and sum
// rounded on its own, summed left to right.

#include <cstddef>

namespace vantu::imgproc {

// The five-tap value of `row` at x (0 <= x < width) for hole step `step` >= 1.
float atrous_mirror_tap(const float* row, std::size_t width, std::size_t x, std::size_t step);

// dst_row[x] = atrous_mirror_tap(src_row, width, x, step) for every x.
void atrous_horizontal_row(std::size_t step, std::size_t width, const float* src_row, float* dst_row);

// Output row y of the vertical pass over `plane` (width x height), rows mirrored.
void atrous_vertical_row(const float* plane, std::size_t width, std::size_t height, std::size_t step,
                         std::size_t y, float* dst_row);

// plane[i] = image[i] - plane[i] where that difference is > 0, else +0 (NaN included).
void subtract_planes_clamped(const float* image, float* plane, std::size_t length);

}  // namespace vantu::imgproc
