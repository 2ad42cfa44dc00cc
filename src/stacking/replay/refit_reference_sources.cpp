/*
 * Supplies the computation of a shared background reference with what it needs from a
 * reintegration: weights and maps from the ledger, background samples from the store, and
 * registered pixels in bands. Pixels come in two ways: whole frames loaded again and passed on as
 * one band of full height, or rows read from the retained copies, a few at a time. Both deliver
 * values without the recorded normalization applied. The adapters hold references only, so the
 * context and the layout must outlive them.
 */
#include "stacking/replay/refit_reference_sources.hpp"

#include <optional>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/read_replay_bands_ahead.hpp"
#include "stacking/normalization/reintegration_reference_samples.hpp"
#include "stacking/reload/source_file_check.hpp"
#include "stacking/replay/admitted_frame_preparation.hpp"
#include "stacking/replay/registered_frame_loading.hpp"
#include "stacking/replay/replay_frame_files.hpp"
#include "stacking/replay/retained_band_source.hpp"
#include "stacking/replay/retained_frame_reader.hpp"

namespace vantu::stacking {
namespace {

// Whole frames on the grid, not normalized; photosite stacks are prepared from their sources.
class RegisteredReplays final : public ReplayFrames {
public:
    explicit RegisteredReplays(const ReplayContext& context) : context_(context) {}

    // The result is dropped, error included; the frame's task loads the calibration again and
    // returns the error itself.
    void warm_calibration(std::size_t frame) override {
        (void)context_.calibration.load(context_.stack, context_.stack.ledger.at(frame).calibration_source);
    }
    std::vector<std::filesystem::path> source_files(std::size_t frame) override {
        // Uses the same store() as the task, so the file list and the read agree on whether a
        // store takes part.
        return replay_frame_files(store(), frame, context_.stack.ledger.at(frame).source, false);
    }
    std::move_only_function<ReplayedFrame()> frame_task(std::size_t frame) override {
        // The task points back to this object, so the object must live until its reads are done.
        return [this, frame]() -> ReplayedFrame {
            const LiveStack& stack = context_.stack;
            const AdmittedFrameRecord& record = stack.ledger.at(frame);
            const auto calibration = VANTU_TRY(context_.calibration.load(stack, record.calibration_source));
            base::Buffer<float> buffer;
            StackImage image = VANTU_TRY(load_registered_admitted_frame(
                store(), frame, record.source, buffer,
                [&] { return reprepare_admitted_frame(stack, record, *calibration); }));
            // Only the samples leave; their shape is taken to be the reference's when the band is
            // built.
            return std::move(image).take_samples();
        };
    }

private:
    // The null keeps retained copies out of the load for a photosite stack, even when the context
    // has a store.
    RetainedFrameStore* store() const { return integrates_photosites(context_.stack) ? nullptr : context_.store; }

    const ReplayContext& context_;
};

class StackReferenceSources final : public ReferenceSampleSources {
public:
    StackReferenceSources(const ReplayContext& context, const BackgroundSampleLayout& layout)
        : context_(context), stack_(context.stack), layout_(layout) {}

    std::size_t frame_count() const override { return stack_.ledger.size(); }
    // Weights, like the maps below, are handed out as views into the ledger, so the ledger must
    // not change while they are in use.
    std::span<const float> integration_weights(std::size_t frame) const override {
        return stack_.ledger.at(frame).weights;
    }
    const NormalizationMap& normalization(std::size_t frame) const override {
        return stack_.ledger.at(frame).registration.normalization;
    }
    std::size_t reference_width() const override { return stack_.reference.width(); }
    std::size_t reference_height() const override { return stack_.reference.height(); }
    std::size_t reference_channels() const override { return stack_.reference.channels(); }
    // The namespace is spelled out because the bare name would find this member, which takes no
    // argument, and not the free function.
    bool integrates_photosites() const override { return stacking::integrates_photosites(stack_); }
    std::size_t layout_channels() const override { return layout_.channels; }
    std::span<const std::uint64_t> layout_offsets() const override { return layout_.offsets; }
    std::expected<std::vector<float>, StackError> gather_background_samples(const StackImage& image) const override {
        // The refit gathers a registered frame's samples with the same function, so on one layout
        // the reference and the frame match index by index.
        return gather_tile_background_samples(layout_, image);
    }
    bool has_store() const override { return context_.store != nullptr; }
    // Valid only when has_store() is true, since the store pointer is dereferenced here, as it is
    // in read_stored_samples and read_retained_bands.
    FrameRetention retention(std::size_t frame) const override {
        switch (context_.store->state(frame)) {
            case RetentionState::kept_with_samples: return FrameRetention::samples_kept;
            case RetentionState::kept: return FrameRetention::copy_only;
            // Any state other than the two above counts as not retained, so a copy is reported
            // only when the store says it is kept.
            default: return FrameRetention::not_retained;
        }
    }
    std::optional<std::vector<float>> read_stored_samples(std::size_t frame) const override {
        return read_retained_samples(*context_.store, frame);
    }
    std::expected<void, StackError> check_source_unchanged(std::size_t frame) const override {
        return check_source_file_unchanged(stack_.ledger.at(frame).source);
    }

    // All frames are held at once: the selection is small (at most 20 frames).
    std::expected<void, StackError> read_replayed_bands(std::span<const std::size_t> frames, std::size_t reader_threads,
                                                        RegisteredBandSink sink) const override {
        RegisteredReplays replays(context_);
        std::vector<base::Buffer<float>> read;
        auto keep = [&](base::Buffer<float> samples) { read.push_back(std::move(samples)); };
        std::optional<platform::PoolScope> pool;
        // A pool scope is opened only when this already runs on a pool worker; otherwise the
        // reader gets null.
        if (platform::in_pool()) pool.emplace();
        auto done = read_replay_bands_ahead(std::vector<std::size_t>(frames.begin(), frames.end()), reader_threads,
                                            replays, pool ? &*pool : nullptr, keep);
        // Closed before the result is looked at, so the scope is over both on the error return and
        // when the sink runs.
        pool.reset();
        VANTU_TRY(done);
        std::vector<std::span<float>> views;
        // The views point into the buffers collected above, which are freed when this call
        // returns, so the sink must not hold on to them.
        for (base::Buffer<float>& samples : read) views.push_back(samples.span());
        // One band starts at row 0 and covers the full height, so the sink is called once.
        return sink(RegisteredBand{0, reference_height(), views});
    }

    std::expected<void, StackError> read_retained_bands(std::span<const std::size_t> frames, std::size_t rows_per_band,
                                                        RegisteredBandSink sink) const override {
        const BatchShape shape{reference_width(), reference_height(), reference_channels()};
        // The band source takes one map per frame; identity maps leave the registered values as
        // they are stored.
        RetainedBandSource source(*context_.store, shape, std::vector<std::size_t>(frames.begin(), frames.end()),
                                  std::vector<NormalizationMap>(frames.size(), identity_normalization_map(stack_.reference)));
        const std::size_t row_samples = shape.width * shape.channels;
        // One buffer per frame, reused from band to band, so memory follows the band height and
        // not the frame height: 100 rows of 1000 pixels in 3 channels take 300,000 floats per
        // frame.
        std::vector<std::vector<float>> buffers(frames.size());
        // The band height must not be zero, or the loop would never advance. A height of 1000 with
        // 300 rows per band gives bands at 0, 300, 600 and 900, the last with 100 rows.
        for (std::size_t first = 0; first < shape.height; first += rows_per_band) {
            const std::size_t rows = std::min(rows_per_band, shape.height - first);
            std::vector<std::span<float>> views;
            for (std::size_t slot = 0; slot < frames.size(); ++slot) {
                // Resized before its view is taken, because resizing may move the storage and sets
                // the number of samples to read; the last band may be shorter.
                buffers[slot].resize(rows * row_samples);
                VANTU_TRY(source.read_rows(slot, first, buffers[slot]));
                views.emplace_back(buffers[slot]);
            }
            // The views hold this band only until the next round overwrites the buffers, so the
            // sink must finish with them before it returns. An error from it ends the reading.
            VANTU_TRY(sink(RegisteredBand{first, rows, views}));
        }
        return {};
    }

private:
    const ReplayContext& context_;
    const LiveStack& stack_;
    const BackgroundSampleLayout& layout_;
};

}  // namespace

// The result belongs with this layout: a refit built from it needs the same one, since the refit
// compares sample counts but not positions.
std::expected<std::vector<float>, StackError> fit_reintegration_reference(const ReplayContext& context,
                                                                          const BackgroundSampleLayout& layout,
                                                                          std::size_t memory_budget) {
    const StackReferenceSources sources(context, layout);
    return reintegration_reference_samples(sources, memory_budget);
}

}  // namespace vantu::stacking
