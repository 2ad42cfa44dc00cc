/*
 * Reintegrates a live stack and drizzles the same frames, so that the drizzle leaves out the
 * samples the integration rejected. If the store kept every frame, integrate_then_drizzle finishes
 * the integration first and then reads the sources again in batches. Otherwise
 * drizzle_during_passes has the final pass load the source pixels next to the registered frame,
 * and a code sink sends each frame to a worker thread as its codes arrive. Both ways end in the
 * same pair of integration and accumulator, from which reintegrate_drizzled_live_stack builds the
 * images.
 */
#include "stacking/replay/drizzled_reintegration.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/replay/band_drizzle_driver.hpp"
#include "stacking/replay/drizzle_frame_loading.hpp"
#include "stacking/replay/pass_frame_loading.hpp"
#include "stacking/replay/replay_frame_files.hpp"

namespace vantu::stacking {
namespace {

using DrizzledIntegration = std::pair<BatchIntegration, DrizzleAccumulator>;

// The passes' frame loads, the final pass's also reading the frame's source pixels for the
// drizzle; each record waits here until its frame's codes arrive, so only the frames read
// ahead keep one.
class DrizzlePassFrames final : public ReintegrationPassFrames {
public:
    using ReintegrationPassFrames::ReintegrationPassFrames;

    std::vector<std::filesystem::path> source_files(const PassPlanEntry& entry) override {
        std::vector<std::filesystem::path> files = ReintegrationPassFrames::source_files(entry);
        const auto& source = context_.stack.ledger.at(entry.frame).source;
        // Pass 2 is the one whose tasks also open the source, so only there is its path added, and
        // not a second time if the base class already lists it.
        if (entry.pass == 2 && source && std::ranges::find(files, source->path) == files.end())
            files.push_back(source->path);
        return files;
    }

    std::move_only_function<PassFrame()> frame_task(const PassPlanEntry& entry) override {
        std::move_only_function<PassFrame()> load = ReintegrationPassFrames::frame_task(entry);
        if (entry.pass != 2) return load;
        // The task refers to this object, which must therefore outlive the loads of the pass. A
        // failed registered load returns before the source is read.
        return [this, frame = entry.frame, load = std::move(load)]() mutable -> PassFrame {
            PassFrame registered = load();
            if (!registered) return registered;
            std::expected<SourceFrame, StackError> source = open_drizzle_frame_task(context_, frame);
            if (!source) return std::unexpected(std::move(source.error()));
            // Taken only after the slow read, so that loads running at the same time wait for each
            // other just for the append.
            const std::lock_guard guard(lock_);
            records_.push_back({frame, std::move(*source)});
            return registered;
        };
    }

    std::optional<DrizzleRecord> take_record(std::size_t frame) {
        const std::lock_guard guard(lock_);
        // Searched by frame because loads may finish in another order than the one in which the
        // codes arrive.
        const auto found = std::ranges::find(records_, frame, &DrizzleRecord::frame);
        if (found == records_.end()) return std::nullopt;
        DrizzleRecord record = std::move(*found);
        records_.erase(found);
        return record;
    }

private:
    // Guards records_, which the load tasks fill and the code sink empties.
    std::mutex lock_;
    std::deque<DrizzleRecord> records_;
};

// Each frame's job once its final pass gave its codes: its source pixels handed over from its
// read, through the slot.
class DrizzleCodeSink final : public FrameCodeSink {
public:
    DrizzleCodeSink(const ReplayContext& context, const BatchStackOptions& options, DrizzlePassFrames& frames,
                    DrizzleWorker& worker)
        : context_(context), options_(options), frames_(frames), worker_(worker) {}

    std::expected<void, StackError> take_codes(std::size_t frame, SampleOutcomeCodes codes) override {
        // The record goes into the slot and drizzle_replayed_frame takes it out again at once.
        // Without a record the slot stays empty and that call reads the source itself. The call
        // also waits while the worker has a job waiting, which holds the pass back to the pace of
        // the drizzle.
        if (std::optional<DrizzleRecord> record = frames_.take_record(frame)) slot_.put(std::move(*record));
        return drizzle_replayed_frame(context_, options_.frame_weights, slot_, worker_, frame, std::move(codes));
    }

private:
    const ReplayContext& context_;
    const BatchStackOptions& options_;
    DrizzlePassFrames& frames_;
    DrizzleWorker& worker_;
    DrizzleHandoverSlot slot_;
};

// Serves the batch driver with frames straight from the ledger; it keeps no pixels itself, so a
// frame lives only in the driver's queue and batch.
class KeptDrizzleFrames final : public BandDrizzleFrames {
public:
    KeptDrizzleFrames(const ReplayContext& context, const BatchStackOptions& options)
        : context_(context), options_(options) {}

    // The result is dropped on purpose: open_drizzle_frame_task loads the same set again and
    // returns the error of that load.
    void warm_calibration(std::size_t frame) override {
        (void)context_.calibration.load(context_.stack, context_.stack.ledger.at(frame).calibration_source);
    }
    std::vector<std::filesystem::path> source_files(std::size_t frame) override {
        return replay_frame_files(nullptr, frame, context_.stack.ledger.at(frame).source, true);
    }
    std::move_only_function<std::expected<SourceFrame, StackError>()> read_task(std::size_t frame) override {
        // The read refers to this object; drizzle_kept_frames ends its reads before it returns, so
        // a caller's local object lives long enough.
        return [this, frame] { return open_drizzle_frame_task(context_, frame); };
    }
    std::expected<void, StackError> drizzle_batch(DrizzleAccumulator& accumulator, std::size_t first,
                                                  std::vector<SourceFrame> frames,
                                                  std::vector<SampleOutcomeCodes> codes) override {
        std::vector<DrizzleWorkItem> items;
        items.reserve(frames.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            // Entry k of both lists belongs to ledger position first + k: with first 8, the third
            // entry is frame 10. codes must be as long as frames.
            const std::size_t frame = first + k;
            items.push_back({frame, std::move(frames[k]),
                             VANTU_TRY(admitted_frame_normalization(context_.stack, context_.refit, frame)),
                             frame_drizzle_weights(context_.stack, options_.frame_weights, frame),
                             std::move(codes[k])});
        }
        // Reached only when the normalization of the whole batch was found, so a failure above
        // leaves the accumulator untouched.
        return drizzle_frame_rows_job(accumulator, context_.stack, items);
    }

private:
    const ReplayContext& context_;
    const BatchStackOptions& options_;
};

std::expected<DrizzledIntegration, StackError> integrate_then_drizzle(const ReintegrationRun& run,
                                                                      const DrizzleOptions& drizzle) {
    const LiveStack& stack = run.context().stack;
    // The integration has to be complete here, since the drizzle reads its codes. The accumulator
    // is created only afterwards.
    BatchIntegration integration = VANTU_TRY(run.integrate_kept_frames(true));
    DrizzleAccumulator accumulator = VANTU_TRY(new_drizzle_accumulator(
        stack.reference.width(), stack.reference.height(), stack.reference.channels(), drizzle));
    const BandDrizzleSizes sizes = band_drizzle_sizes(platform::worker_count(), run.options().band_budget_bytes,
                                                      stack.reference.samples().size());
    KeptDrizzleFrames frames(run.context(), run.options());
    std::optional<platform::PoolScope> pool;
    // A pool scope is opened only when this already runs on a pool worker; otherwise the driver
    // gets a null pool and reads on threads.
    if (platform::in_pool()) pool.emplace();
    // This moves the code planes out of integration.codes, so the integration returned below
    // carries empty ones.
    VANTU_TRY(drizzle_kept_frames(stack.ledger.size(), sizes, frames, integration.codes, accumulator,
                                  pool ? &*pool : nullptr, run.options().cancel));
    return DrizzledIntegration(std::move(integration), std::move(accumulator));
}

std::expected<DrizzledIntegration, StackError> drizzle_during_passes(const ReintegrationRun& run,
                                                                     const DrizzleOptions& drizzle) {
    const LiveStack& stack = run.context().stack;
    // Created before the passes start, because the worker must own it when the first codes arrive.
    DrizzleAccumulator accumulator = VANTU_TRY(new_drizzle_accumulator(
        stack.reference.width(), stack.reference.height(), stack.reference.channels(), drizzle));
    platform::ThreadScope threads;
    std::optional<platform::PoolScope> pool;
    if (platform::in_pool()) pool.emplace();
    // Declared outside the block so that the result survives the worker, the frames and the sink,
    // which must be gone before the pool scope and the threads close.
    std::optional<std::expected<DrizzledIntegration, StackError>> outcome;
    {
        DrizzleWorker worker(std::move(accumulator), pool ? &*pool : nullptr, threads);
        DrizzlePassFrames frames(run.context());
        DrizzleCodeSink sink(run.context(), run.options(), frames, worker);
        auto integration = run.integrate_passes(&sink, &frames);
        // finish() is called after a failed integration too: it closes the channel, without which
        // the worker's thread would not end and threads.close() would wait for it.
        outcome = join_drizzled_integration(std::move(integration), worker.finish());
    }
    pool.reset();
    threads.close();
    return std::move(*outcome);
}

}  // namespace

std::expected<DrizzledReintegration, StackError> reintegrate_drizzled_live_stack(const LiveStack& stack,
                                                                                 const ReintegrationRequest& request,
                                                                                 const DrizzleOptions& drizzle) {
    const std::unique_ptr<ReintegrationRun> run = VANTU_TRY(ReintegrationRun::prepare(stack, request));
    auto [integration, accumulator] =
        VANTU_TRY(run->every_frame_kept() ? integrate_then_drizzle(*run, drizzle) : drizzle_during_passes(*run, drizzle));
    // The accumulator is consumed here, before the snapshot images are built from the integration.
    DrizzleImages images = VANTU_TRY(weighted_sums_to_image(std::move(accumulator)));
    LiveStackImages snapshot = VANTU_TRY(reintegration_images(stack, std::move(integration)));
    // The frame count is the size of the whole ledger, and the rejected count is taken from the
    // stack as it stands, not from this reintegration.
    DrizzleResult result{std::move(images.image), std::move(images.weight), images.scale, stack.reference_headers,
                         list_stack_inputs(stack), static_cast<std::uint32_t>(stack.ledger.size()),
                         stack.rejected_frames};
    return DrizzledReintegration{std::move(snapshot), std::move(result)};
}

}  // namespace vantu::stacking
