#pragma once

// The reference of a "local-background" reintegration's tile-offset refit: per background
// sample position, the mean of the globally normalized samples of the (at most 20) best
// admitted frames; NaN where none of them had a finite sample.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "platform/function_ref.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// What the retained-frame store holds of one admitted frame.
enum class FrameRetention {
    samples_kept,  // the registered copy and its background samples
    copy_only,     // the registered copy without samples
    not_retained,  // replays read no retained copy
};

// Registered, not yet normalized rows of one band of the grid, for every frame read:
// frames[i] holds rows first_row … first_row + row_count - 1 of the i-th frame asked for.
struct RegisteredBand {
    std::size_t first_row = 0;
    std::size_t row_count = 0;
    std::span<const std::span<float>> frames;
};

using RegisteredBandSink = platform::FunctionRef<std::expected<void, StackError>(const RegisteredBand& band)>;

// The stack, its retained-frame store and its band readers, as far as the reference samples
// need them. Frames are indexed in ledger order.
class ReferenceSampleSources {
public:
    virtual ~ReferenceSampleSources() = default;

    virtual std::size_t frame_count() const = 0;
    // The frame's per-channel integration weights; empty under equal weighting.
    virtual std::span<const float> integration_weights(std::size_t frame) const = 0;
    virtual const NormalizationMap& normalization(std::size_t frame) const = 0;

    // The reference image's size.
    virtual std::size_t reference_width() const = 0;
    virtual std::size_t reference_height() const = 0;
    virtual std::size_t reference_channels() const = 0;
    virtual bool integrates_photosites() const = 0;

    // The background-sample layout: its channel count and its run boundaries (tile t, channel
    // c owns [offsets[t × channels + c], offsets[t × channels + c + 1]); the last entry is the
    // total), and the gathering of an image's samples in layout order.
    virtual std::size_t layout_channels() const = 0;
    virtual std::span<const std::uint64_t> layout_offsets() const = 0;
    virtual std::expected<std::vector<float>, StackError> gather_background_samples(const StackImage& image) const = 0;

    virtual bool has_store() const = 0;
    // Meaningful only when there is a store.
    virtual FrameRetention retention(std::size_t frame) const = 0;
    // The frame's stored background samples, or none when they cannot be had.
    virtual std::optional<std::vector<float>> read_stored_samples(std::size_t frame) const = 0;
    // Whether the frame's source file is as it was when the frame was stacked.
    virtual std::expected<void, StackError> check_source_unchanged(std::size_t frame) const = 0;

    // The frames re-prepared by the replay readers, on `reader_threads` threads.
    virtual std::expected<void, StackError> read_replayed_bands(std::span<const std::size_t> frames,
                                                                std::size_t reader_threads,
                                                                RegisteredBandSink sink) const = 0;
    // The frames' retained registered copies, `rows_per_band` rows at a time.
    virtual std::expected<void, StackError> read_retained_bands(std::span<const std::size_t> frames,
                                                                std::size_t rows_per_band,
                                                                RegisteredBandSink sink) const = 0;
};

// Ledger indices of the frames that enter the reference, best first: by the mean of their
// integration weights, or without weights by 1 / the mean of their map's gains; ties keep
// ledger order.
std::vector<std::size_t> rank_reference_frames(const ReferenceSampleSources& sources);

// `memory_budget` is the pass's budget in bytes; the band height keeps all frames' buffers
// within min(budget / 2, 128 MiB).
std::expected<std::vector<float>, StackError> reintegration_reference_samples(const ReferenceSampleSources& sources,
                                                                              std::size_t memory_budget);

}  // namespace vantu::stacking
