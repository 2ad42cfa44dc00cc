#include "stacking/normalization/normalization_fit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/normalization/normalization_tile_fill.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t fewest_gain_offset_pairs = 32;
constexpr float smallest_frame_sigma = 1e-8f;

StackError normalization_error(std::string text) { return StackError::normalization(std::move(text)); }

StackError too_few_pairs() { return normalization_error("too few overlapping finite pixels for normalization"); }

// The samples are a million at most of a large region: their statistics permute them in place
// rather than copy them.
float median_in_place(std::vector<float>& values) { return base::median_f32_in_place(values).value_or(0.0f); }

struct RobustLevel {
    float median;
    float sigma;  // the scaled median absolute deviation about the median
};

RobustLevel robust_level_in_place(std::vector<float>& values) {
    const float centre = median_in_place(values);
    for (float& value : values) value = std::fabs(value - centre);
    return {centre, base::mad_to_sigma * median_in_place(values)};
}

SampledRegion whole_image(const StackImage& image) { return {0, 0, image.width(), image.height()}; }

struct TileGrid {
    std::uint64_t tile_size, tiles_x, tiles_y;
};

std::expected<TileGrid, StackError> tile_grid(const StackImage& frame, std::uint64_t tile_size) {
    if (tile_size < smallest_normalization_tile)
        return std::unexpected(normalization_error("local normalization tile size must be at least 16 pixels"));
    return TileGrid{tile_size, (frame.width() + tile_size - 1) / tile_size,
                    (frame.height() + tile_size - 1) / tile_size};
}

NormalizationMap tiled_map(const StackImage& frame, const TileGrid& grid) {
    NormalizationMap map;
    map.width = frame.width();
    map.height = frame.height();
    map.channels = frame.channels();
    map.tile_size = grid.tile_size;
    map.tiles_x = grid.tiles_x;
    map.tiles_y = grid.tiles_y;
    const std::uint64_t entries = grid.tiles_x * grid.tiles_y * frame.channels();
    map.gains.assign(entries, 1.0f);
    map.offsets.assign(entries, 0.0f);
    return map;
}

SampledRegion entry_tile(std::uint64_t entry, const StackImage& frame, const TileGrid& grid) {
    const std::uint64_t tile = entry / frame.channels();
    return tile_region(tile % grid.tiles_x, tile / grid.tiles_x, grid.tile_size, frame.width(), frame.height());
}

std::expected<std::vector<GainOffset>, StackError> global_fits(const StackImage& reference,
                                                               const ResampledFrame& resampled) {
    std::vector<GainOffset> fits;
    for (std::uint64_t c = 0; c < resampled.image.channels(); ++c)
        fits.push_back(VANTU_TRY(fit_region_gain_offset(reference, resampled, c, whole_image(resampled.image))));
    return fits;
}

// Tiles too sparse or too flat to fit stay empty and take their neighbours' coefficients,
// with the frame's global fit where a channel has no tile that fits; a frame shifted by
// more than a tile keeps its overlap.
std::expected<NormalizationMap, StackError> fit_local(const StackImage& reference, const ResampledFrame& resampled,
                                                      const TileGrid& grid) {
    const StackImage& frame = resampled.image;
    NormalizationMap map = tiled_map(frame, grid);
    const auto fits = platform::parallel_map<std::optional<GainOffset>>(
        map.gains.size(), 1, [&](std::uint64_t entry) -> std::optional<GainOffset> {
            auto fit = fit_region_gain_offset(reference, resampled, entry % frame.channels(),
                                              entry_tile(entry, frame, grid));
            if (!fit) return std::nullopt;
            return *fit;
        });
    const bool complete = std::ranges::all_of(fits, [](const auto& fit) { return fit.has_value(); });
    if (complete) {
        for (std::size_t e = 0; e < fits.size(); ++e) {
            map.gains[e] = fits[e]->gain;
            map.offsets[e] = fits[e]->offset;
        }
        return map;
    }
    const std::vector<GainOffset> fallback = VANTU_TRY(global_fits(reference, resampled));
    std::vector<TileEntry> gains(fits.size()), offsets(fits.size());
    for (std::size_t e = 0; e < fits.size(); ++e) {
        if (!fits[e]) continue;
        gains[e] = fits[e]->gain;
        offsets[e] = fits[e]->offset;
    }
    for (std::uint64_t c = 0; c < frame.channels(); ++c) {
        fill_invalid_normalization_tiles(gains, grid.tiles_x, grid.tiles_y, frame.channels(), c, fallback[c].gain);
        fill_invalid_normalization_tiles(offsets, grid.tiles_x, grid.tiles_y, frame.channels(), c,
                                         fallback[c].offset);
    }
    for (std::size_t e = 0; e < fits.size(); ++e) {
        map.gains[e] = *gains[e];
        map.offsets[e] = *offsets[e];
    }
    return map;
}

std::expected<NormalizationMap, StackError> fit_local_background(
    const StackImage& reference, const ResampledFrame& resampled, const TileGrid& grid,
    const std::optional<std::vector<float>>& star_gains) {
    const StackImage& frame = resampled.image;
    const std::vector<GainOffset> channel_fits =
        star_gains && star_gains->size() == frame.channels()
            ? VANTU_TRY(offsets_for_channel_gains(reference, frame, *star_gains))
            : VANTU_TRY(global_fits(reference, resampled));
    NormalizationMap map = tiled_map(frame, grid);
    const std::uint64_t channels = frame.channels();
    std::vector<TileEntry> offsets = platform::parallel_map<TileEntry>(
        map.offsets.size(), 1, [&](std::uint64_t entry) -> TileEntry {
            const std::uint64_t c = entry % channels;
            const auto medians = tile_background_medians(reference, frame, c, entry_tile(entry, frame, grid));
            if (!medians) return std::nullopt;
            const float value = medians->reference - medians->frame * channel_fits[c].gain;
            if (!std::isfinite(value)) return std::nullopt;
            return value;
        });
    for (std::uint64_t c = 0; c < channels; ++c)
        fill_missing_normalization_tiles(offsets, grid.tiles_x, grid.tiles_y, channels, c, channel_fits[c].offset);
    for (std::size_t e = 0; e < offsets.size(); ++e) {
        map.gains[e] = channel_fits[e % channels].gain;
        map.offsets[e] = *offsets[e];
    }
    return map;
}

}  // namespace

std::expected<GainOffset, StackError> fit_region_gain_offset(const StackImage& reference,
                                                             const ResampledFrame& frame, std::uint64_t channel,
                                                             const SampledRegion& region) {
    GainSamples samples =
        usable_gain_samples(reference, frame, channel, sampling_grid(region, gain_offset_sample_target));
    PairedSamples& pairs = samples.pairs;
    if (pairs.reference.size() < fewest_gain_offset_pairs) return std::unexpected(too_few_pairs());
    const float frame_median = median_in_place(pairs.frame);
    const auto [reference_median, reference_sigma] = robust_level_in_place(pairs.reference);
    const float frame_sigma = robust_level_in_place(samples.source).sigma;
    if (!std::isfinite(reference_sigma) || !std::isfinite(frame_sigma) || frame_sigma <= smallest_frame_sigma)
        return std::unexpected(normalization_error("normalization region has no usable dispersion"));
    const float gain = reference_sigma / frame_sigma;
    if (!std::isfinite(gain)) return std::unexpected(normalization_error("normalization produced a non-finite gain"));
    const float scaled = frame_median * gain;
    return GainOffset{gain, reference_median - scaled};
}

std::optional<BackgroundMedians> tile_background_medians(const StackImage& reference, const StackImage& frame,
                                                         std::uint64_t channel, const SampledRegion& region) {
    const PairedSamples pairs =
        usable_sample_pairs(reference, frame, channel, sampling_grid(region, background_sample_target));
    if (pairs.reference.size() < fewest_background_pairs) return std::nullopt;
    return BackgroundMedians{base::median(pairs.reference), base::median(pairs.frame)};
}

std::expected<std::vector<GainOffset>, StackError> offsets_for_channel_gains(const StackImage& reference,
                                                                             const StackImage& frame,
                                                                             std::span<const float> gains) {
    std::vector<GainOffset> fits;
    for (std::uint64_t c = 0; c < gains.size(); ++c) {
        const auto medians = tile_background_medians(reference, frame, c, whole_image(frame));
        if (!medians) return std::unexpected(too_few_pairs());
        const float scaled = medians->frame * gains[c];
        fits.push_back({gains[c], medians->reference - scaled});
    }
    return fits;
}

std::expected<NormalizationMap, StackError> fit_normalization_map(const StackImage& reference,
                                                                  const ResampledFrame& resampled,
                                                                  const NormalizationMode& mode,
                                                                  const std::optional<std::vector<float>>& star_gains) {
    const StackImage& frame = resampled.image;
    if (frame.width() != reference.width() || frame.height() != reference.height() ||
        frame.channels() != reference.channels())
        return std::unexpected(normalization_error("reference and source dimensions must match"));
    switch (mode.kind) {
        case NormalizationKind::None: return identity_normalization_map(frame);
        case NormalizationKind::Global: {
            NormalizationMap map = identity_normalization_map(frame);
            const std::vector<GainOffset> fits = VANTU_TRY(global_fits(reference, resampled));
            for (std::size_t c = 0; c < fits.size(); ++c) {
                map.gains[c] = fits[c].gain;
                map.offsets[c] = fits[c].offset;
            }
            return map;
        }
        case NormalizationKind::Local:
            return fit_local(reference, resampled, VANTU_TRY(tile_grid(frame, mode.tile_size)));
        case NormalizationKind::LocalBackground:
            return fit_local_background(reference, resampled, VANTU_TRY(tile_grid(frame, mode.tile_size)),
                                        star_gains);
    }
    return identity_normalization_map(frame);
}

}  // namespace vantu::stacking
