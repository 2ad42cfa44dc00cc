/*
 * Gives a live stack a store for its registered frames, sized by the ledger as it stands at the
 * call. The store is built in a local pointer, frame 0 is put into it when the reference is part
 * of the integration, and only then is it moved into the stack, so an error on the way leaves the
 * stack as it was.
 */
#include "stacking/replay/frame_retention.hpp"

#include <memory>
#include <utility>

#include "base/result.hpp"
#include "stacking/replay/admitted_frame_preparation.hpp"
#include "stacking/replay/reintegration_ledger_check.hpp"

namespace vantu::stacking {
namespace {

// Frame 0 from the reference pixels the stack holds.
std::expected<void, StackError> keep_reference_frame(const LiveStack& stack, RetainedFrameStore& store) {
    const AdmittedFrameRecord& record = stack.ledger.front();
    if (!integrates_photosites(stack)) {
        // The reference goes through the mapping with its own recorded registration and the
        // stack's interpolation instead of being copied as it is.
        const StackImage image = VANTU_TRY(
            map_frame_to_reference(stack.reference, record.registration, stack.reference,
                                   stack.options.interpolation == Interpolation::Lanczos3));
        store.retain_pending_frame(0, image);
        return {};
    }
    // Without a filter pattern nothing is kept for frame 0, and that still counts as success.
    if (!stack.reference_bayer.pattern) return {};
    const RetainedForm form = VANTU_TRY(map_frame_for_retention(stack, record, stack.reference, stack.reference_bayer));
    store.retain_admitted_frame(0, form.image, optional_background_samples(store.sample_layout(), form.image), form.raw);
    return {};
}

}  // namespace

std::optional<BackgroundSampleLayout> stack_background_sample_layout(const LiveStack& stack) {
    if (stack.options.normalization.kind != NormalizationKind::LocalBackground) return std::nullopt;
    return build_background_sample_layout(stack.reference.width(), stack.reference.height(),
                                          stack.reference.channels(), stack.options.normalization.tile_size);
}

std::expected<void, StackError> retain_frames_for_reintegration(
    LiveStack& stack, const std::optional<std::filesystem::path>& scratch_directory) {
    // The ledger check yields a value when it objects to the stack; the objection is dropped here
    // and the call succeeds without a store.
    if (stack.retention || check_ledger_for_reintegration(stack)) return {};
    auto made = make_reintegration_scratch_dir(scratch_directory, stack.ledger.size(),
                                               stack_background_sample_layout(stack));
    if (!made)
        return std::unexpected(
            StackError::stacking("cannot make a directory for frames kept for reintegration: " + made.error().text));
    std::unique_ptr<RetainedFrameStore> store = std::move(*made);
    if (stack.reference_integrated) VANTU_TRY(keep_reference_frame(stack, *store));
    stack.retention = std::move(store);
    return {};
}

}  // namespace vantu::stacking
