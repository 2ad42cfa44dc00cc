/*
 * Turns a ledger position into a drizzle job: source pixels, normalization, weights and codes are
 * gathered in a DrizzleWorkItem, which drizzle_frame_rows_job drops onto an accumulator.
 * drizzle_replayed_frame does this for one frame on the calling thread and sends only the drop
 * itself to the worker. It takes the pixels from the handover slot if they are there and falls
 * back on open_drizzle_frame_task, so the slot saves a read but is not needed for a correct
 * result.
 */
#include "stacking/replay/drizzle_frame_loading.hpp"

#include <memory>
#include <utility>

#include "base/result.hpp"
#include "stacking/drizzle/drizzle_frames.hpp"
#include "stacking/reload/admitted_frame_reload.hpp"

namespace vantu::stacking {

std::expected<SourceFrame, StackError> open_drizzle_frame_task(const ReplayContext& context, std::size_t frame) {
    const AdmittedFrameRecord& record = context.stack.ledger.at(frame);
    // The shared pointer keeps the calibration set alive until the reload below has finished with
    // it.
    const std::shared_ptr<const CalibrationSet> calibration =
        VANTU_TRY(context.calibration.load(context.stack, record.calibration_source));
    return reload_admitted_frame(context.stack.options.cosmetic, record.source, *calibration);
}

std::vector<float> frame_drizzle_weights(const LiveStack& stack,
                                         const std::optional<std::vector<std::vector<float>>>& weights,
                                         std::size_t frame) {
    // The reference's channel count sets the length, so a stack with 3 channels gives {1, 1, 1}.
    if (!weights) return std::vector<float>(stack.reference.channels(), 1.0f);
    return weights->at(frame);
}

std::expected<void, StackError> drizzle_frame_rows_job(DrizzleAccumulator& accumulator, const LiveStack& stack,
                                                       std::span<const DrizzleWorkItem> items) {
    std::vector<DrizzleFrame> frames;
    frames.reserve(items.size());
    for (const DrizzleWorkItem& item : items) {
        const BayerLayout& bayer = item.source.bayer;
        // The registration is looked up by item.frame, the ledger position, and not by the item's
        // place in the batch.
        frames.push_back(DrizzleFrame{item.weights, item.source.image, stack.ledger.at(item.frame).registration,
                                      item.normalization, item.codes, bayer.pattern, bayer.x_offset, bayer.y_offset});
    }
    return drizzle_frames(accumulator, frames);
}

std::expected<void, StackError> drizzle_replayed_frame(const ReplayContext& context,
                                                       const std::optional<std::vector<std::vector<float>>>& weights,
                                                       DrizzleHandoverSlot& slot, DrizzleWorker& worker,
                                                       std::size_t frame, SampleOutcomeCodes codes) {
    // take() empties the slot whatever it holds, so a record of another frame is discarded here
    // and this frame is read from its source instead.
    std::optional<DrizzleRecord> record = slot.take();
    if (!record || record->frame != frame)
        record.emplace(DrizzleRecord{frame, VANTU_TRY(open_drizzle_frame_task(context, frame))});
    NormalizationMap normalization;
    // With a refit, a missing map is an error; falling back on the recorded normalization would
    // mix two fits in one drizzle.
    if (context.refit != nullptr) {
        std::optional<NormalizationMap> fitted = context.refit->lookup(frame);
        if (!fitted) return std::unexpected(StackError::stacking("a frame reached the drizzle without its normalization"));
        normalization = std::move(*fitted);
    } else {
        normalization = VANTU_TRY(admitted_frame_normalization(context.stack, nullptr, frame));
    }
    auto item = std::make_unique<DrizzleWorkItem>(DrizzleWorkItem{frame, std::move(record->source),
                                                                 std::move(normalization),
                                                                 frame_drizzle_weights(context.stack, weights, frame),
                                                                 std::move(codes)});
    // The job can run after this function has returned. It therefore owns its item, and the stack
    // it refers to must stay alive until the worker has finished.
    const LiveStack& stack = context.stack;
    return worker.send([&stack, item = std::move(item)](DrizzleAccumulator& accumulator) {
        return drizzle_frame_rows_job(accumulator, stack, std::span(item.get(), 1));
    });
}

}  // namespace vantu::stacking
