#pragma once

// The one routine through which the stacking side reads a frame file, and the StackError of
// a failed image read.

#include <expected>
#include <filesystem>
#include <vector>

#include "image_io/image_io_error.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// FITS or XISF by the file name. An XISF astrometric solution adds its TAN cards (unless the
// header has WCS cards) and the XISF bounds become the declared range. Re-entrant.
std::expected<SourceFrame, StackError> open_stack_frame(const std::filesystem::path& path);
// The same, taking the path by value; `reused_samples` as for source_frame_from_image.
std::expected<SourceFrame, StackError> open_stack_frame_owned(std::filesystem::path path,
                                                              base::Buffer<float> reused_samples = {});

// FitsRead or XisfRead by the reader that failed; any other cause becomes an unsupported-FITS
// error around its text.
StackError stack_error_from_image_error(const image_io::ImageFileError& error);

}  // namespace vantu::stacking
