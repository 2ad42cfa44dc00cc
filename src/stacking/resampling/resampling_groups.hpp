#pragma once

// The vector part of resampling through a similarity: whole groups of eight or sixteen output
// pixels of one row, with the resampler's border rule, clamping and arithmetic lane by lane,
// so the samples are bit for bit those of the scalar path, which does the rest of the row.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::stacking {

struct ResampleRow {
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
    std::size_t count;  // at most 32 groups
    float* out;         // count × channels samples
};

// The leading `pixels` of the row fall in whole groups of `group` pixels, every sample of
// which was written (NaN where the sampling rule gives none) except those of the groups whose
// bits are set in `left`: the scalar path resamples those.
struct GroupsDone {
    std::size_t pixels;
    std::size_t group;
    std::uint32_t left;
};

using ResampleGroups = GroupsDone (*)(const ResampleRow& row);

struct ResamplingGroups {
    const char* name;
    ResampleGroups bilinear;
    ResampleGroups lanczos3;
};

// The build for this processor, or null where the scalar path does it all.
const ResamplingGroups* resampling_groups();

// Every build this processor can run, best first (for tests that compare them).
std::span<const ResamplingGroups> runnable_resampling_groups();

// Test hook: the build resampling_groups() gives from now on (null: the scalar path only).
void use_resampling_groups_for_tests(const ResamplingGroups* build);

namespace avx2 {
extern const ResamplingGroups resampling_groups;
}
namespace avx512 {
extern const ResamplingGroups resampling_groups;
}

}  // namespace vantu::stacking
