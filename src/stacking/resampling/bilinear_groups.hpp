#pragma once

// The vector part of bilinear resampling through a similarity: whole groups of eight or
// sixteen output pixels of one row, with the resampler's border rule, clamping and arithmetic
// lane by lane, so the samples are bit for bit those of the scalar path, which does the rest
// of the row.

#include <cstddef>
#include <vector>

namespace vantu::stacking {

struct BilinearRow {
    const float* source;
    std::size_t width;  // source size; width × height × channels fits a 32-bit index
    std::size_t height;
    std::size_t channels;  // 1 or 3
    double c;              // the inverse similarity: sx = c dx + d dy, sy = c dy - d dx
    double d;
    double translation_x;
    double translation_y;
    double y;        // reference row
    double first_x;  // reference column of out[0]
    std::size_t count;
    float* out;  // count × channels samples
};

// Resamples the leading whole groups of the row's pixels, writing every sample of them (NaN
// where the sampling rule gives none); returns how many pixels that was.
using BilinearGroups = std::size_t (*)(const BilinearRow& row);

// The build for this processor, or null where the scalar path does it all.
BilinearGroups bilinear_groups();

// Every build this processor can run, best first (for tests that compare them).
std::vector<BilinearGroups> runnable_bilinear_group_builds();

// Test hook: the build bilinear_groups() gives from now on (null: the scalar path only).
void use_bilinear_groups_for_tests(BilinearGroups build);

namespace avx2 {
std::size_t bilinear_groups(const BilinearRow& row);
}
namespace avx512 {
std::size_t bilinear_groups(const BilinearRow& row);
}

}  // namespace vantu::stacking
