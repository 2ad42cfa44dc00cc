/*
 * Visits the listed admitted frames so that each is offered to the store and, with a refit, has
 * its normalization fitted. A frame takes the shortest way open to it: kept background samples,
 * then the kept frame, then preparation from its source; photosite stacks skip the middle one.
 * Results go into the context's store and refit, while the window that schedules the tasks only
 * gets empty buffers.
 */
#include "stacking/replay/reread_stage.hpp"

#include <optional>
#include <stdexcept>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/read_replay_bands_ahead.hpp"
#include "stacking/reload/source_file_check.hpp"
#include "stacking/replay/admitted_frame_preparation.hpp"
#include "stacking/replay/registered_frame_loading.hpp"
#include "stacking/replay/replay_frame_files.hpp"
#include "stacking/replay/retained_frame_reader.hpp"

namespace vantu::stacking {
namespace {

// The frame window's tasks, each leaving its frame in the store and handing back nothing.
class RereadFrames final : public ReplayFrames {
public:
    explicit RereadFrames(const ReplayContext& context) : context_(context) {}

    // A load error is dropped here on purpose: the frame's own task asks for the same set again
    // and reports it.
    void warm_calibration(std::size_t frame) override {
        if (samples_suffice(frame)) return;
        (void)context_.calibration.load(context_.stack, context_.stack.ledger.at(frame).calibration_source);
    }
    std::vector<std::filesystem::path> source_files(std::size_t frame) override {
        if (samples_suffice(frame)) return {};
        return replay_frame_files(context_.store, frame, context_.stack.ledger.at(frame).source,
                                  integrates_photosites(context_.stack));
    }
    // The task captures `this`, so this object and the context it refers to must outlive every
    // task handed out.
    std::move_only_function<ReplayedFrame()> frame_task(std::size_t frame) override {
        return [this, frame]() -> ReplayedFrame {
            VANTU_TRY(reread_admitted_frame_task(context_, buffers_, frame));
            return base::Buffer<float>();
        };
    }

private:
    // Matches the shortcut at the top of `reread_admitted_frame_task`, which needs neither masters
    // nor source file. Should the samples turn out unreadable, the task still loads both, only
    // without the warming.
    bool samples_suffice(std::size_t frame) const {
        return context_.refit != nullptr && context_.store->state(frame) == RetentionState::kept_with_samples;
    }

    const ReplayContext& context_;
    FrameBufferPool buffers_;
};

// Photosite frames are kept as they are integrated, straight from their calibrated pixels.
std::expected<void, StackError> keep_photosite_frame(const ReplayContext& context, std::size_t frame,
                                                     const CalibrationSet& calibration) {
    const LiveStack& stack = context.stack;
    const AdmittedFrameRecord& record = stack.ledger.at(frame);
    // Needed here because this path bypasses `load_registered_admitted_frame`, which makes the
    // same check for other stacks.
    VANTU_TRY(check_source_file_unchanged(record.source));
    const PreparedRawFrame prepared = VANTU_TRY(reload_and_demosaic(stack, record, calibration));
    const RetainedForm form = VANTU_TRY(map_frame_for_retention(stack, record, prepared.frame.image, prepared.bayer));
    const std::optional<std::vector<float>> samples =
        optional_background_samples(context.store->sample_layout(), form.image);
    // Fitted before the frame is stored, so a failed fit ends the task with nothing written for
    // this frame.
    if (context.refit != nullptr && samples)
        VANTU_TRY(context.refit->normalize_replayed_frame(record, frame, *samples));
    context.store->retain_admitted_frame(frame, form.image, samples, form.raw);
    return {};
}

}  // namespace

std::expected<void, StackError> reread_admitted_frame_task(const ReplayContext& context, FrameBufferPool& buffers,
                                                           std::size_t frame) {
    const LiveStack& stack = context.stack;
    const AdmittedFrameRecord& record = stack.ledger.at(frame);
    if (context.refit != nullptr) {
        // Samples alone are enough for the fit, so no pixels are read. If they cannot be read,
        // control falls through to the full load below.
        if (auto samples = read_retained_samples(*context.store, frame)) {
            VANTU_TRY(context.refit->normalize_replayed_frame(record, frame, *samples));
            return {};
        }
    }
    const std::shared_ptr<const CalibrationSet> calibration =
        VANTU_TRY(context.calibration.load(stack, record.calibration_source));
    if (integrates_photosites(stack)) return keep_photosite_frame(context, frame, *calibration);
    // The buffer travels from the pool into the image and back after the fit. When the frame had
    // to be prepared, the prepared image's storage goes back instead. An error return gives
    // nothing back.
    base::Buffer<float> buffer = buffers.take();
    StackImage image = VANTU_TRY(load_registered_admitted_frame(
        context.store, frame, record.source, buffer,
        [&] { return reprepare_admitted_frame(stack, record, *calibration); }));
    if (context.refit != nullptr)
        VANTU_TRY(context.refit->normalize_registered_frame(record, frame, image));
    buffers.give(std::move(image).take_samples());
    return {};
}

std::expected<void, StackError> reread_admitted_frames_scoped(const ReplayContext& context,
                                                              std::vector<std::size_t> frames, std::size_t workers,
                                                              base::CancelPoll* cancel) {
    // Checked up front because the tasks dereference the store without asking.
    if (context.store == nullptr) throw std::logic_error("the re-read stage writes into a store");
    RereadFrames tasks(context);
    auto ignore = [](base::Buffer<float>) {};
    std::optional<platform::PoolScope> pool;
    if (platform::in_pool()) pool.emplace();
    auto result = read_replay_bands_ahead(std::move(frames), workers, tasks, pool ? &*pool : nullptr, ignore, cancel);
    // Closed while `tasks` still exists, since the closures run in the pool point to it; the
    // declaration order ensures the same if an exception leaves early.
    pool.reset();
    return result;
}

}  // namespace vantu::stacking
