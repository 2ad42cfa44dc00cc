/*
 * Tries the store's copy under the frame's lock first, then falls back to the caller's
 * preparation, whose result is offered to the store before it is returned.
 */
#include "stacking/replay/registered_frame_loading.hpp"

#include "base/result.hpp"
#include "stacking/reload/source_file_check.hpp"
#include "stacking/replay/retained_frame_reader.hpp"

namespace vantu::stacking {

std::expected<StackImage, StackError> load_registered_admitted_frame(
    RetainedFrameStore* store, std::size_t position, const std::optional<AdmittedFrameSource>& source,
    base::Buffer<float>& buffer, PrepareAdmittedFrame prepare) {
    if (store == nullptr) return prepare();
    VANTU_TRY(check_source_file_unchanged(source));
    std::optional<StackImage> kept = store->with_frame_locked(position, [&](RetentionState& state) {
        std::optional<StackImage> read;
        if (!holds_frame(state)) return read;
        read = read_retained_frame(store->frame_path(position), buffer);
        // Changed under the same lock as the failed read, so another reader of this frame that
        // takes the lock next does not find it still marked as kept.
        if (!read) state = RetentionState::unusable;
        return read;
    });
    if (kept) return std::move(*kept);
    StackImage prepared = VANTU_TRY(prepare());
    store->retain_pending_frame(position, prepared);
    return prepared;
}

}  // namespace vantu::stacking
