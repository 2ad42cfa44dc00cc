/*
 * Fixes which pixels of each tile stand for its background, collects them into one flat list, and
 * later derives a tile's offset from two such lists. Building and gathering recompute the same
 * grid for a tile and walk tiles, then channels, in the same order; the offsets index the list
 * correctly only while the two loops agree.
 */
#include "stacking/normalization/background_sample_layout.hpp"

#include <cmath>

#include "base/robust_stats.hpp"
#include "stacking/normalization/normalization_fit.hpp"
#include "stacking/normalization/normalization_sampling.hpp"

namespace vantu::stacking {
namespace {

// Rounds up so a partial tile at the edge counts: 1000 pixels in tiles of 256 make 4.
std::uint64_t tiles_along(std::uint64_t length, std::uint64_t tile_size) { return (length + tile_size - 1) / tile_size; }

// Tiles are numbered row by row: with 4 across, tile 6 is column 2, row 1. The layout's sizes and
// `tiles_x` must be set before this is called.
SamplingGrid tile_grid(const BackgroundSampleLayout& layout, std::uint64_t tile) {
    const SampledRegion region =
        tile_region(tile % layout.tiles_x, tile / layout.tiles_x, layout.tile_size, layout.width, layout.height);
    return sampling_grid(region, background_sample_target);
}

}  // namespace

BackgroundSampleLayout build_background_sample_layout(std::uint64_t width, std::uint64_t height,
                                                      std::uint64_t channels, std::uint64_t tile_size) {
    BackgroundSampleLayout layout;
    layout.width = width;
    layout.height = height;
    layout.channels = channels;
    layout.tile_size = tile_size;
    layout.tiles_x = tiles_along(width, tile_size);
    const std::uint64_t tiles = layout.tiles_x * tiles_along(height, tile_size);
    std::uint64_t total = 0;
    for (std::uint64_t t = 0; t < tiles; ++t) {
        // Channels share the tile's grid, so tiles of 10 and 6 positions with 2 channels give
        // offsets 0, 10, 20, 26 and a closing 32.
        const std::uint64_t count = tile_grid(layout, t).count;
        for (std::uint64_t c = 0; c < channels; ++c) {
            layout.offsets.push_back(total);
            total += count;
        }
    }
    layout.offsets.push_back(total);
    return layout;
}

std::expected<std::vector<float>, StackError> gather_tile_background_samples(const BackgroundSampleLayout& layout,
                                                                             const StackImage& image) {
    if (image.width() != layout.width || image.height() != layout.height || image.channels() != layout.channels)
        return std::unexpected(StackError::normalization("image does not match its background sample layout"));
    std::vector<float> samples;
    samples.reserve(layout.total_samples());
    // Undoes the closing entry: 7 offsets with 3 channels mean 2 tiles.
    const std::uint64_t tiles = (layout.offsets.size() - 1) / layout.channels;
    for (std::uint64_t t = 0; t < tiles; ++t) {
        const SamplingGrid grid = tile_grid(layout, t);
        for (std::uint64_t c = 0; c < layout.channels; ++c)
            for (std::uint64_t k = 0; k < grid.count; ++k)
                samples.push_back(image.samples()[grid.pixel(k, layout.width) * layout.channels + c]);
    }
    return samples;
}

std::optional<std::vector<float>> optional_background_samples(const BackgroundSampleLayout* layout,
                                                              const StackImage& image) {
    if (layout == nullptr) return std::nullopt;
    auto samples = gather_tile_background_samples(*layout, image);
    if (!samples) return std::nullopt;
    return std::move(*samples);
}

TileEntry tile_background_offset_from_samples(const BackgroundSampleLayout& layout,
                                              std::span<const float> reference_samples,
                                              std::span<const float> frame_samples,
                                              std::span<const float> channel_gains, std::uint64_t entry) {
    std::vector<float> reference, frame;
    for (std::uint64_t i = layout.offsets[entry]; i < layout.offsets[entry + 1]; ++i) {
        // A position is dropped from both lists when either value is non-finite, so the two
        // medians describe the same pixels.
        if (!std::isfinite(reference_samples[i]) || !std::isfinite(frame_samples[i])) continue;
        reference.push_back(reference_samples[i]);
        frame.push_back(frame_samples[i]);
    }
    if (reference.size() < fewest_background_pairs) return std::nullopt;
    // The gain is applied before the offset is taken: a frame median of 0.25 with gain 1.5 becomes
    // 0.375, and a reference median of 0.5 then gives 0.125.
    const float scaled = base::median(frame) * channel_gains[entry % layout.channels];
    const float offset = base::median(reference) - scaled;
    // Finite medians can still overflow once multiplied by the gain; such a tile gets no offset,
    // like one with too few pairs.
    if (!std::isfinite(offset)) return std::nullopt;
    return offset;
}

}  // namespace vantu::stacking
