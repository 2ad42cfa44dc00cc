#pragma once

// Every light of a one-call stack looked at before the first is processed: a header the
// reader would refuse, or a data unit the file does not hold, ends the call naming the file
// while nothing has been done yet; the headers also tell which lights cannot join the stack
// built around the reference light.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "stacking/frame_rejection.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// One entry per light, in order: the metadata of its header (FITS or XISF). The first
// unreadable light fails the call with its read error (FitsRead or XisfRead, naming it).
std::expected<std::vector<FrameMetadata>, StackError> survey_light_files(
    std::span<const std::filesystem::path> images);

// Why a light cannot join a stack built around `reference`: another size, binning, frame type
// or filter, each as "size 400×300, the reference's 600×400" (joined by "; "). Only what both
// headers record is compared; none when nothing differs.
std::optional<FrameRejection> reference_mismatch(const FrameMetadata& light, const FrameMetadata& reference);

// For each surveyed light, the rejection that sets it aside from a stack built around light
// `reference`; none for the reference itself and for every light that may join it.
std::vector<std::optional<FrameRejection>> lights_set_aside(std::span<const FrameMetadata> lights,
                                                            std::size_t reference);

}  // namespace vantu::stacking
