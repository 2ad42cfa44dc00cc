/*
 * Answers from the store's frame states which file a read would open and which frames to visit,
 * without opening anything.
 */
#include "stacking/replay/replay_frame_files.hpp"

namespace vantu::stacking {

std::vector<std::filesystem::path> replay_frame_files(const RetainedFrameStore* store, std::size_t position,
                                                      const std::optional<AdmittedFrameSource>& source,
                                                      bool photosites) {
    // The state is only sampled here and may change before the read, so the answer suits warming,
    // not deciding what to load.
    if (store != nullptr && !photosites && holds_frame(store->state(position))) return {store->frame_path(position)};
    if (source) return {source->path};
    return {};
}

std::vector<std::size_t> reread_frame_list(const RetainedFrameStore& store, bool refit) {
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < store.frame_count(); ++i)
        if (refit || !holds_frame(store.state(i))) frames.push_back(i);
    return frames;
}

}  // namespace vantu::stacking
