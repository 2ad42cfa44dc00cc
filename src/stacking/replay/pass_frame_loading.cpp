/*
 * Produces one admitted frame ready for an integration pass and wraps that work as tasks for the
 * pass reader. Photosite stacks settle the normalization map first and hand it to the preparation,
 * which starts from the source. Other stacks get the registered pixels, from the store or the
 * source, and normalize them in place. With a refit, the first load of a frame may fit its map,
 * and later loads find it there.
 */
#include "stacking/replay/pass_frame_loading.hpp"

#include "base/result.hpp"
#include "stacking/normalization/apply_normalization_map.hpp"
#include "stacking/replay/admitted_frame_preparation.hpp"
#include "stacking/replay/registered_frame_loading.hpp"
#include "stacking/replay/replay_frame_files.hpp"

namespace vantu::stacking {
namespace {

// The refit's map, fitted from the registered frame itself when the re-read stage left none.
std::expected<NormalizationMap, StackError> pass_normalization(const ReplayContext& context, std::size_t frame,
                                                               const StackImage& registered) {
    if (context.refit == nullptr) return admitted_frame_normalization(context.stack, nullptr, frame);
    return context.refit->normalize_registered_frame(context.stack.ledger.at(frame), frame, registered);
}

}  // namespace

std::expected<StackImage, StackError> load_pass_frame(const ReplayContext& context, std::size_t frame) {
    const LiveStack& stack = context.stack;
    const AdmittedFrameRecord& record = stack.ledger.at(frame);
    const std::shared_ptr<const CalibrationSet> calibration =
        VANTU_TRY(context.calibration.load(stack, record.calibration_source));
    if (integrates_photosites(stack)) {
        NormalizationMap map;
        // The preparation needs the map up front, so an unfitted frame is prepared twice: once
        // registered and not normalized, just to fit the map, then again with it. Later passes
        // prepare it once.
        if (context.refit != nullptr && !context.refit->lookup(frame)) {
            const StackImage registered = VANTU_TRY(reprepare_admitted_frame(stack, record, *calibration));
            map = VANTU_TRY(context.refit->normalize_registered_frame(record, frame, registered));
        } else {
            map = VANTU_TRY(admitted_frame_normalization(stack, context.refit, frame));
        }
        return prepare_photosite_pass_frame(stack, record, *calibration, map);
    }
    base::Buffer<float> buffer;
    StackImage image = VANTU_TRY(load_registered_admitted_frame(
        context.store, frame, record.source, buffer,
        [&] { return reprepare_admitted_frame(stack, record, *calibration); }));
    // The map must be settled before it is applied, because a fit has to see the registered values
    // and not corrected ones.
    const NormalizationMap map = VANTU_TRY(pass_normalization(context, frame, image));
    VANTU_TRY(apply_normalization_map_checked(map, image));
    return image;
}

// An error is dropped here too; the frame's task loads the calibration again and reports it.
void ReintegrationPassFrames::warm_calibration(std::size_t frame) {
    (void)context_.calibration.load(context_.stack, context_.stack.ledger.at(frame).calibration_source);
}

std::vector<std::filesystem::path> ReintegrationPassFrames::source_files(const PassPlanEntry& entry) {
    return replay_frame_files(context_.store, entry.frame, context_.stack.ledger.at(entry.frame).source,
                              integrates_photosites(context_.stack));
}

std::move_only_function<PassFrame()> ReintegrationPassFrames::frame_task(const PassPlanEntry& entry) {
    // The task keeps a pointer to this object, which must outlive its run, but copies the frame
    // number, so the entry may go at once. The pass number is left out because a frame loads the
    // same way in each pass.
    return [this, frame = entry.frame] { return load_pass_frame(context_, frame); };
}

}  // namespace vantu::stacking
