#pragma once

// Integrating every admitted frame of a live stack again with three-pass leave-one-out
// rejection, leaving the live stack as it was. Frames come from the retained-frame store when
// it holds them, else are prepared again from their sources and written into a store first
// (the stack's own, or one made for the call), so that the integration can read every frame
// band by band; without that, whole-frame passes prepare frames again on every pass.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_chunks.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/replay/pass_frame_reader.hpp"
#include "stacking/replay/replay_context.hpp"

namespace vantu::stacking {

struct ReintegrationRequest {
    float sigma_low = 3.0f;
    float sigma_high = 3.0f;
    std::optional<std::filesystem::path> scratch_directory;
    base::CancelPoll* cancel = nullptr;  // asked per frame and per band; none: never stopped
};

// A reintegration up to its integration: options, store, refit and the re-read stage done.
// Borrows the stack; a store made for the call is removed with the run.
class ReintegrationRun {
public:
    // The ledger check, the store choice, the refit and, with a store, the source checks and
    // the re-read stage, in that order; the first failure ends it.
    static std::expected<std::unique_ptr<ReintegrationRun>, StackError> prepare(const LiveStack& stack,
                                                                               const ReintegrationRequest& request);

    const ReplayContext& context() const { return context_; }
    const BatchStackOptions& options() const { return options_; }
    // Whether the store holds every frame, so that the band route runs.
    bool every_frame_kept() const;

    // The band route over the store, with every frame's codes when asked for.
    std::expected<BatchIntegration, StackError> integrate_kept_frames(bool record_codes) const;
    // The whole-frame passes; `codes` receives each frame's codes after its final pass.
    // `frames` replaces the reintegration's own loads (see ReintegrationPassFrames).
    std::expected<BatchIntegration, StackError> integrate_passes(FrameCodeSink* codes,
                                                                 PassFrames* frames = nullptr) const;

    explicit ReintegrationRun(const LiveStack& stack);
    ReintegrationRun(const ReintegrationRun&) = delete;
    ReintegrationRun& operator=(const ReintegrationRun&) = delete;

private:
    const LiveStack& stack_;
    BatchStackOptions options_;
    std::unique_ptr<RetainedFrameStore> scratch_store_;
    ReplayCalibrationCache calibration_;
    std::optional<NormalizationRefit> refit_;
    ReplayContext context_;
};

// The passes' snapshot: the integration's mean (photosite holes filled), variance, coverage
// and rejections, with the live stack's rejected-frame count.
std::expected<LiveStackImages, StackError> reintegration_images(const LiveStack& stack,
                                                                BatchIntegration integration);

// Reintegration as `LiveStacker.reintegrate` runs it: the band route when every frame is
// kept, else the passes.
std::expected<LiveStackImages, StackError> reintegrate_live_stack(const LiveStack& stack,
                                                                  const ReintegrationRequest& request);

}  // namespace vantu::stacking
