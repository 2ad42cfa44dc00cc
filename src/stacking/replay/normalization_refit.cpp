/*
 * Fits tile offsets for admitted frames against one set of reference samples and remembers each
 * finished map by frame index. A registered image is first reduced to its background samples and
 * then takes the same path as samples passed in directly: averaged gains, one offset per tile and
 * channel, gaps filled, map stored. The passes fetch maps through a free function that uses the
 * ledger's map when there is no refit. The lock guards the table alone and is not held during a
 * fit.
 */
#include "stacking/replay/normalization_refit.hpp"

#include <utility>

#include "platform/threads/thread_pool.hpp"
#include "stacking/normalization/normalization_tile_fill.hpp"

namespace vantu::stacking {
namespace {

// Per channel, the mean over the map's tiles, summed in tile order from -0.
std::vector<float> channel_means(const std::vector<float>& values, std::uint64_t channels, std::uint64_t tiles) {
    // Negative zero leaves every float unchanged when added, itself included; starting from +0
    // would turn a sum of negative zeros into +0.
    std::vector<float> means(channels, -0.0f);
    // Values are interleaved by channel: with 3 channels, channel 1 of tile 2 is at 2 * 3 + 1 = 7.
    for (std::uint64_t t = 0; t < tiles; ++t)
        for (std::uint64_t c = 0; c < channels; ++c) means[c] += values[t * channels + c];
    for (float& mean : means) mean /= float(tiles);
    return means;
}

StackError mismatch() { return StackError::normalization("background samples do not match the normalization"); }

}  // namespace

NormalizationRefit::NormalizationRefit(BackgroundSampleLayout layout, std::vector<float> reference_samples,
                                       std::size_t frame_count)
    : layout_(std::move(layout)), reference_samples_(std::move(reference_samples)), fitted_(frame_count) {}

std::expected<NormalizationMap, StackError> NormalizationRefit::normalize_replayed_frame(
    const AdmittedFrameRecord& record, std::size_t frame, std::span<const float> samples) {
    if (auto known = lookup(frame)) return std::move(*known);
    const NormalizationMap& recorded = record.registration.normalization;
    const std::uint64_t channels = layout_.channels;
    // Both sample sets must have exactly the layout's length, because the tile fit gets them
    // together with that one layout.
    if (recorded.channels != channels || samples.size() != layout_.total_samples() ||
        samples.size() != reference_samples_.size())
        return std::unexpected(mismatch());
    // The recorded map may have another tile grid than the layout; its averages give one gain and
    // one offset per channel, which fit any grid.
    const std::uint64_t recorded_tiles = recorded.tiles_x * recorded.tiles_y;
    const std::vector<float> gains = channel_means(recorded.gains, channels, recorded_tiles);
    const std::vector<float> seeds = channel_means(recorded.offsets, channels, recorded_tiles);

    const std::uint64_t tile = layout_.tile_size;
    // Rounded up so a partial tile at the edge counts: 1000 pixels with tiles of 256 give 1255 /
    // 256 = 4 tiles, the last 232 wide.
    const std::uint64_t tiles_x = (layout_.width + tile - 1) / tile, tiles_y = (layout_.height + tile - 1) / tile;
    const std::uint64_t entries = tiles_x * tiles_y * channels;
    std::vector<TileEntry> offsets(entries);
    // Each entry writes its own slot, so the workers need no lock.
    platform::parallel_for(entries, 16, [&](std::size_t first, std::size_t last) {
        for (std::size_t e = first; e < last; ++e)
            offsets[e] = tile_background_offset_from_samples(layout_, reference_samples_, samples, gains, e);
    });
    // Filling waits until all tiles are fitted, since it draws on neighbouring tiles.
    for (std::uint64_t c = 0; c < channels; ++c)
        fill_missing_normalization_tiles(offsets, tiles_x, tiles_y, channels, c, seeds[c]);

    NormalizationMap map{.schema_version = 1,
                         .width = layout_.width,
                         .height = layout_.height,
                         .channels = channels,
                         .tile_size = tile,
                         .tiles_x = tiles_x,
                         .tiles_y = tiles_y,
                         .gains = {},
                         .offsets = {}};
    map.gains.resize(entries);
    map.offsets.resize(entries);
    for (std::uint64_t e = 0; e < entries; ++e) {
        map.gains[e] = gains[e % channels];
        // An entry still empty after the filling takes the channel's mean recorded offset.
        map.offsets[e] = offsets[e].value_or(seeds[e % channels]);
    }
    std::lock_guard held(lock_);
    fitted_.at(frame) = map;
    return map;
}

std::expected<NormalizationMap, StackError> NormalizationRefit::normalize_registered_frame(
    const AdmittedFrameRecord& record, std::size_t frame, const StackImage& image) {
    // Looked up before gathering, so a frame already fitted costs no pass over its image.
    if (auto known = lookup(frame)) return std::move(*known);
    auto samples = gather_tile_background_samples(layout_, image);
    if (!samples) return std::unexpected(std::move(samples).error());
    return normalize_replayed_frame(record, frame, *samples);
}

std::optional<NormalizationMap> NormalizationRefit::lookup(std::size_t frame) const {
    std::lock_guard held(lock_);
    // Returns a copy, which stays valid after the lock is released; an index beyond the frame
    // count throws.
    return fitted_.at(frame);
}

std::expected<NormalizationMap, StackError> admitted_frame_normalization(const LiveStack& stack,
                                                                         const NormalizationRefit* refit,
                                                                         std::size_t frame) {
    if (refit == nullptr) return stack.ledger.at(frame).registration.normalization;
    if (auto map = refit->lookup(frame)) return std::move(*map);
    // A missing fit is an error, as the recorded map would mix in a frame not fitted to the shared
    // reference.
    return std::unexpected(StackError::stacking("a frame's normalization was never fitted"));
}

}  // namespace vantu::stacking
