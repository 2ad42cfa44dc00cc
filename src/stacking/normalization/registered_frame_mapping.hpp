#pragma once

// How an admitted frame lands on the reference grid: the reference size, the frame ->
// reference similarity, the frame's normalization map on that grid and an optional warp
// that replaces the similarity for resampling. Replays put the frame on the grid again
// through it, without matching stars.

#include <cstdint>
#include <expected>
#include <optional>

#include "stacking/normalization/normalization_map.hpp"
#include "stacking/resampling/polynomial_warp.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct RegisteredFrameMapping {
    std::uint32_t schema_version = 1;
    std::uint64_t reference_width = 0;
    std::uint64_t reference_height = 0;
    SimilarityTransform transform;
    NormalizationMap normalization;
    std::optional<PolynomialWarp> warp;  // reference -> frame
};

// The warp slot's checking setter: a valid warp replaces the slot's content, an absent one
// empties it; a refused warp leaves the slot as it was.
std::expected<void, StackError> new_polynomial_warp(RegisteredFrameMapping& mapping,
                                                    std::optional<PolynomialWarp> warp);

// The mapping's own checks fail with StackError::registration, its map's with
// StackError::normalization.
std::expected<void, StackError> validate_registered_frame_mapping(const RegisteredFrameMapping& mapping);

// A checked mapping without a warp.
std::expected<RegisteredFrameMapping, StackError> make_registered_frame_mapping(std::uint64_t reference_width,
                                                                                std::uint64_t reference_height,
                                                                                const SimilarityTransform& transform,
                                                                                NormalizationMap normalization);

// `stored` registered again with another map; its warp is copied through the setter.
std::expected<RegisteredFrameMapping, StackError> build_registered_frame_mapping(const RegisteredFrameMapping& stored,
                                                                                 NormalizationMap normalization);

// The region of the grid: `source` resampled through the warp when there is one, else the
// similarity, then normalized by the mapping's map.
std::expected<StackImage, StackError> resample_with_registered_mapping(const RegisteredFrameMapping& mapping,
                                                                       const StackImage& source,
                                                                       const GridRegion& region,
                                                                       const ResamplingMode& mode);

// The same in Lanczos-3 or bilinear mode.
std::expected<StackImage, StackError> resample_and_normalize_mapped_frame(const RegisteredFrameMapping& mapping,
                                                                          const StackImage& source,
                                                                          const GridRegion& region, bool lanczos);

// The frame on the whole grid, registered but not normalized: the identity map of the
// stack's reference image replaces the stored one.
std::expected<StackImage, StackError> map_frame_to_reference(const StackImage& reference,
                                                             const RegisteredFrameMapping& mapping,
                                                             const StackImage& source, bool lanczos);

}  // namespace vantu::stacking
