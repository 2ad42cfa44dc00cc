#pragma once

// What the two ways of running a morphology pass share: the element as runs of taps, and the
// combination of many source rows by minimum or maximum.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imgproc/morphology.hpp"
#include "imgproc/u8_kernels.hpp"

namespace vantu::imgproc {

// Consecutive set cells of one element row: taps (dy, dx) for dx in [dx, dx + length).
struct TapRun {
    std::int64_t dy;
    std::int64_t dx;
    std::int64_t length;
};

std::vector<TapRun> tap_runs(const StructuringElement& element);

// out[x] = min (max) over the sources of source[x], x < length; the kernel takes a bounded
// number of rows at a time and out carries the result on.
void combine_sources(const U8Kernels& kernels, MorphologyOp op, std::span<const std::uint8_t* const> sources,
                     std::uint8_t* out, std::size_t length);

// The pass for an element that contains its centre cell, from per-row minimum (maximum)
// pyramids, into `output`; equal to the per-tap rule.
void morphology_by_row_pyramids(std::span<const std::uint8_t> samples, std::size_t width, std::size_t height,
                                const std::vector<TapRun>& runs, BorderMode border, MorphologyOp op,
                                std::span<std::uint8_t> output);

}  // namespace vantu::imgproc
