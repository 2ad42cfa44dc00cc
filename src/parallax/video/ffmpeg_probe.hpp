#pragma once

// Asking an ffmpeg program which encoders it has.

#include <expected>
#include <filesystem>
#include <string>

#include "parallax/options/parallax_error.hpp"

namespace vantu::parallax {

// What "ffmpeg -hide_banner -encoders" prints on its standard output, as UTF-8 with invalid
// sequences replaced; its exit status is not looked at. FfmpegStart when it cannot be started.
std::expected<std::string, VideoError> list_ffmpeg_encoders(const std::filesystem::path& ffmpeg);

}  // namespace vantu::parallax
