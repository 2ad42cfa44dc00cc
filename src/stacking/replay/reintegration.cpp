/*
 * Reintegrates a live stack in two stages: a preparation that settles options, store and refit and
 * fills the store, then one of two integrations. The band route reads from the store and needs
 * every frame in it; the whole-frame route loads through the run's context and also works without
 * a store. Both rely on the options and context that the preparation left in the run, so it has to
 * succeed first.
 */
#include "stacking/replay/reintegration.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/integrate_in_bands.hpp"
#include "stacking/live/uncovered_pixel_fill.hpp"
#include "stacking/reload/source_file_check.hpp"
#include "stacking/replay/frame_retention.hpp"
#include "stacking/replay/pass_frame_loading.hpp"
#include "stacking/replay/refit_reference_sources.hpp"
#include "stacking/replay/reintegration_ledger_check.hpp"
#include "stacking/replay/reintegration_passes.hpp"
#include "stacking/replay/replay_concurrency.hpp"
#include "stacking/replay/replay_frame_files.hpp"
#include "stacking/replay/reread_stage.hpp"
#include "stacking/replay/retained_band_source.hpp"

namespace vantu::stacking {

// `context_` refers to `calibration_` and is later pointed at `scratch_store_` and `refit_`,
// members of the same object. The run therefore has to stay at one address, which is why it is not
// copyable and is handed out behind a unique_ptr.
ReintegrationRun::ReintegrationRun(const LiveStack& stack) : stack_(stack), context_{stack, nullptr, calibration_, nullptr} {}

std::expected<std::unique_ptr<ReintegrationRun>, StackError> ReintegrationRun::prepare(
    const LiveStack& stack, const ReintegrationRequest& request) {
    auto run = std::make_unique<ReintegrationRun>(stack);
    BatchStackOptions& options = run->options_;
    options.sigma_low = request.sigma_low;
    options.sigma_high = request.sigma_high;
    options.scratch_directory = request.scratch_directory;
    options.cancel = request.cancel;

    // Comes before the store and the refit, so a stack that cannot be replayed is refused before
    // any directory is made or frame read.
    if (auto refused = check_ledger_for_reintegration(stack)) return std::unexpected(StackError::stacking(*refused));
    const std::size_t frame_count = stack.ledger.size();
    // Weights stay unset for equal weighting. Otherwise they are pushed in ledger order, so that
    // entry i belongs to frame i.
    if (stack.options.weighting.kind != WeightingKind::Equal) {
        options.frame_weights.emplace();
        for (const AdmittedFrameRecord& record : stack.ledger) options.frame_weights->push_back(record.weights);
    }

    std::optional<BackgroundSampleLayout> layout = stack_background_sample_layout(stack);
    // A frame's ledger index is also its position in the store, so the stack's own store serves
    // only when its frame count equals the ledger's.
    if (stack.retention && stack.retention->frame_count() == frame_count) {
        run->context_.store = stack.retention.get();
    } else if (auto made = make_reintegration_scratch_dir(request.scratch_directory, frame_count, layout)) {
        // A store that cannot be made only sends the call down the whole-frame passes.
        run->scratch_store_ = std::move(*made);
        run->context_.store = run->scratch_store_.get();
    }
    if (layout) {
        // The context's refit is still null during this call, because the reference being fitted
        // is an input of the refit. Replays see the refit only once the pointer is set below.
        std::vector<float> reference =
            VANTU_TRY(fit_reintegration_reference(run->context_, *layout, options.band_budget_bytes));
        run->refit_.emplace(std::move(*layout), std::move(reference), frame_count);
        run->context_.refit = &*run->refit_;
    }

    RetainedFrameStore* store = run->context_.store;
    if (store == nullptr) return run;
    // All sources are checked before the re-read stage starts, so a changed file ends the call
    // here rather than after some frames have been read again.
    for (const AdmittedFrameRecord& record : stack.ledger) VANTU_TRY(check_source_file_unchanged(record.source));
    const std::size_t workers =
        reread_worker_count(platform::worker_count(), options.band_budget_bytes, stack.reference.samples().size());
    // With a refit the list also names frames already kept, since their normalizations have to be
    // fitted again before the integration asks for them.
    VANTU_TRY(reread_admitted_frames_scoped(run->context_, reread_frame_list(*store, run->refit_.has_value()), workers,
                                                request.cancel));
    return run;
}

// One frame not held is enough to rule out the band route, whose source is given the store and no
// means to prepare a frame. Ask after the re-read stage, which can change the answer.
bool ReintegrationRun::every_frame_kept() const {
    const RetainedFrameStore* store = context_.store;
    if (store == nullptr) return false;
    for (std::size_t i = 0; i < store->frame_count(); ++i)
        if (!holds_frame(store->state(i))) return false;
    return true;
}

// Dereferences the store unchecked, so call it only after `every_frame_kept()` returned true. The
// normalization maps are worked out before any band is read, and `maps[i]` belongs to `frames[i]`,
// which is simply i.
std::expected<BatchIntegration, StackError> ReintegrationRun::integrate_kept_frames(bool record_codes) const {
    const std::size_t frame_count = stack_.ledger.size();
    std::vector<NormalizationMap> maps;
    maps.reserve(frame_count);
    for (std::size_t i = 0; i < frame_count; ++i)
        maps.push_back(VANTU_TRY(admitted_frame_normalization(stack_, context_.refit, i)));
    std::vector<std::size_t> frames(frame_count);
    std::iota(frames.begin(), frames.end(), std::size_t{0});
    const BatchShape shape{stack_.reference.width(), stack_.reference.height(), stack_.reference.channels()};
    RetainedBandSource source(*context_.store, shape, std::move(frames), std::move(maps));
    return integrate_in_bands(shape, frame_count, options_, source, record_codes, [](std::size_t, std::size_t) {});
}

std::expected<BatchIntegration, StackError> ReintegrationRun::integrate_passes(FrameCodeSink* codes,
                                                                              PassFrames* frames) const {
    // Passed on by reference, so it has to live until the passes return; it goes unused when the
    // caller brings its own `frames`.
    ReintegrationPassFrames own(context_);
    return run_reintegration_passes(stack_.ledger.size(), options_, replay_read_ahead_limit(platform::worker_count()),
                                    frames != nullptr ? *frames : own, codes);
}

// The fill works on the integration's own mean and reads its coverage, so it has to run before
// both are moved into the result.
std::expected<LiveStackImages, StackError> reintegration_images(const LiveStack& stack,
                                                                BatchIntegration integration) {
    if (stack.options.cfa_integration == CfaIntegration::BayerDrizzle)
        fill_uncovered_pixels(integration.mean.samples(), integration.coverage.span(), integration.mean.width(),
                              integration.mean.channels());
    return LiveStackImages{std::move(integration.mean),     std::move(integration.variance),
                           std::move(integration.coverage), std::move(integration.rejected),
                           integration.accepted_frames,     stack.rejected_frames};
}

// The route is chosen after the preparation, because that may have filled the store: a stack that
// kept no frames can still take the band route. The run outlives the integration, and with it any
// scratch store the bands are read from.
std::expected<LiveStackImages, StackError> reintegrate_live_stack(const LiveStack& stack,
                                                                  const ReintegrationRequest& request) {
    const std::unique_ptr<ReintegrationRun> run = VANTU_TRY(ReintegrationRun::prepare(stack, request));
    BatchIntegration integration =
        VANTU_TRY(run->every_frame_kept() ? run->integrate_kept_frames(false) : run->integrate_passes(nullptr));
    return reintegration_images(stack, std::move(integration));
}

}  // namespace vantu::stacking
