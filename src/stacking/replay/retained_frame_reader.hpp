#pragma once

// Reading kept frames and their background samples back from the retained-frame store.
// Any mismatch gives no result: the caller prepares the frame from its source instead.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "stacking/replay/retained_frame_store.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// A whole "frame-{i}.f32" file, read into `buffer`, which the image takes over on success
// and the caller keeps otherwise. The file size must match its header exactly.
std::optional<StackImage> read_retained_frame(const std::filesystem::path& path, base::Buffer<float>& buffer);

// Frame `position`'s background samples: only for a store with a layout and a frame kept
// with samples, whose file holds exactly the layout's sample count.
std::optional<std::vector<float>> read_retained_samples(const RetainedFrameStore& store, std::size_t position);

}  // namespace vantu::stacking
