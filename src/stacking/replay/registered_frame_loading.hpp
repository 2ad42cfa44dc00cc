#pragma once

// An admitted frame registered onto the reference grid, not normalized: read back from the
// retained-frame store when it holds the frame, else prepared again from its source and
// written into the store for the next reader.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "platform/function_ref.hpp"
#include "stacking/reload/admitted_frame_reload.hpp"
#include "stacking/replay/retained_frame_store.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

using PrepareAdmittedFrame = platform::FunctionRef<std::expected<StackImage, StackError>()>;

// Without a store: `prepare()`. With one, the source must be unchanged even for a kept frame;
// a kept file that cannot be read back makes the frame unusable. `buffer` is refilled by a
// frame read back (the image takes it over). Preparation runs without the frame's lock, so
// two readers may prepare one frame; only the one that finds it pending writes it.
std::expected<StackImage, StackError> load_registered_admitted_frame(
    RetainedFrameStore* store, std::size_t position, const std::optional<AdmittedFrameSource>& source,
    base::Buffer<float>& buffer, PrepareAdmittedFrame prepare);

}  // namespace vantu::stacking
