#pragma once

// Resampling a frame onto (a rectangle of) the stack reference grid. Pixel coordinates are
// 0-based on both grids with integer coordinates at pixel centres. Output samples the
// source does not cover, or whose neighbourhood holds a non-finite value the sampling rule
// will not use, are NaN.

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "fits/fits_frame_keywords.hpp"
#include "stacking/resampling/polynomial_warp.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/resampling/source_position.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Nearest photosite of a debayered frame: only the channel of that photosite's colour is
// written, copied unchanged; the other two stay NaN.
struct PhotositeSampling {
    fits::BayerPattern pattern = fits::BayerPattern::Rggb;
    std::uint64_t x_offset = 0;
    std::uint64_t y_offset = 0;
};
struct BilinearSampling {};
// Lanczos-3 where the whole 6 x 6 window lies inside the source, bilinear elsewhere.
struct Lanczos3Sampling {};
using ResamplingMode = std::variant<PhotositeSampling, BilinearSampling, Lanczos3Sampling>;

// Output pixel (i, j) stands for reference pixel (x + i, y + j).
struct GridRegion {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The region of `source` resampled through `transform`; a refusal is StackError::registration.
// `reused_samples`, when it holds exactly the output's sample count, is written over instead
// of fresh memory (callers resampling frame after frame hand back the last one's).
std::expected<StackImage, StackError> resample_to_reference_grid(const StackImage& source,
                                                                 std::uint64_t reference_width,
                                                                 std::uint64_t reference_height,
                                                                 const GridRegion& region,
                                                                 const ResampleTransform& transform,
                                                                 const ResamplingMode& mode,
                                                                 base::Buffer<float> reused_samples = {});

// The same for a similarity its caller has checked, as has the source's channel count for
// photosite sampling.
std::expected<StackImage, StackError> resample_with_similarity(const StackImage& source,
                                                               std::uint64_t reference_width,
                                                               std::uint64_t reference_height,
                                                               const GridRegion& region,
                                                               const SimilarityTransform& similarity,
                                                               const ResamplingMode& mode,
                                                               base::Buffer<float> reused_samples = {});

}  // namespace vantu::stacking
