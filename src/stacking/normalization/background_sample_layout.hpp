#pragma once

// The fixed background sample positions of a "local-background" stack: per tile (row by
// row) and channel, the tile's 4000-target sampling grid. A frame's samples at these
// positions are kept with it, so reintegration refits its tile offsets without reading the
// whole frame again.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "stacking/normalization/normalization_tile_fill.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct BackgroundSampleLayout {
    // Entry (tile t, channel c), index t × channels + c, owns [offsets[i], offsets[i + 1]);
    // the last entry is the total sample count.
    std::vector<std::uint64_t> offsets;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    std::uint64_t tile_size = 0;
    std::uint64_t tiles_x = 0;

    std::uint64_t total_samples() const { return offsets.back(); }
};

// The layout of a reference of this size on tiles of `tile_size` (at least 1).
BackgroundSampleLayout build_background_sample_layout(std::uint64_t width, std::uint64_t height,
                                                      std::uint64_t channels, std::uint64_t tile_size);

// The image's samples in layout order, non-finite ones included; StackError::normalization
// "image does not match its background sample layout" for an image of another shape.
std::expected<std::vector<float>, StackError> gather_tile_background_samples(const BackgroundSampleLayout& layout,
                                                                             const StackImage& image);

// As gathering, with none for no layout or a refused image.
std::optional<std::vector<float>> optional_background_samples(const BackgroundSampleLayout* layout,
                                                              const StackImage& image);

// The offset of one tile entry from stored samples; both lists hold the layout's total and
// `channel_gains` one gain per channel, as the caller has checked.
TileEntry tile_background_offset_from_samples(const BackgroundSampleLayout& layout,
                                              std::span<const float> reference_samples,
                                              std::span<const float> frame_samples,
                                              std::span<const float> channel_gains, std::uint64_t entry);

}  // namespace vantu::stacking
