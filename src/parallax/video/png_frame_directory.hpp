#pragma once

// Readying the directory of a PNG frame sequence: created with its missing parents, and
// cleared of the frame files of an earlier run so that none of them passes for a new frame.

#include <expected>
#include <filesystem>
#include <string_view>

#include "parallax/options/parallax_error.hpp"

namespace vantu::parallax {

// "frame-", five or more ASCII digits, ".png", case-sensitively: the names PngFrameSink writes.
bool is_png_frame_file_name(std::string_view name);

// Io "creating", "listing" or "removing" with the path concerned; at the first failed removal
// nothing further is removed. Other entries stay.
std::expected<void, VideoError> prepare_png_frame_directory(const std::filesystem::path& directory);

}  // namespace vantu::parallax
