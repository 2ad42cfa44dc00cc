#pragma once

// The files a reader of an admitted frame will open, so the file cache can be warmed ahead
// of the read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "stacking/reload/admitted_frame_reload.hpp"
#include "stacking/replay/retained_frame_store.hpp"

namespace vantu::stacking {

// The store's "frame-{i}.f32" when the store holds the frame and frames are read back from
// it (never for photosite stacks, whose readers start from the source); else the source
// file; nothing for pixels the caller supplied.
std::vector<std::filesystem::path> replay_frame_files(const RetainedFrameStore* store, std::size_t position,
                                                      const std::optional<AdmittedFrameSource>& source,
                                                      bool photosites);

// The frames the re-read stage visits, ascending: every frame when normalizations are fitted
// again, else those the store does not hold yet.
std::vector<std::size_t> reread_frame_list(const RetainedFrameStore& store, bool refit);

}  // namespace vantu::stacking
