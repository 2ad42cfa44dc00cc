#pragma once

// The command line that has ffmpeg encode raw RGB frames from its standard input: the video
// encoder chosen from the ones a given ffmpeg lists, and the whole argument list around it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "parallax/options/parallax_error.hpp"
#include "parallax/video/video_request.hpp"
#include "parallax/video/video_spec.hpp"

namespace vantu::parallax {

// The arguments that choose and set the encoder, by whole words of `encoder_list` (what
// "ffmpeg -encoders" printed): HEVC needs libx265; H.264 takes libx264, else libopenh264
// at the spec's bitrate. FfmpegFailed when this ffmpeg has no such encoder.
std::expected<std::vector<std::string>, VideoError> encoder_arguments(std::string_view encoder_list, VideoCodec codec,
                                                                      const VideoSpec& spec);

// Everything after the program name: raw rgb24 frames of the spec's size and rate from "-",
// the encoder arguments, BT.709 limited-range yuv420p, the container, and `target` as a
// "file:" URL (so no name is ever read as another protocol).
std::vector<std::string> ffmpeg_arguments(const VideoSpec& spec, std::vector<std::string> encoder,
                                          std::string_view container, const std::filesystem::path& target);

}  // namespace vantu::parallax
