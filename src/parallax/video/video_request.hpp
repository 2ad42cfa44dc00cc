#pragma once

// What the caller of a video write asked for: the road (ffmpeg or PNG frames), the codec and
// the container, read from the texts and the output's name.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "parallax/options/parallax_error.hpp"

namespace vantu::parallax {

enum class VideoRoad { ffmpeg, png };
enum class VideoCodec { h264, hevc };

// "auto" and "ffmpeg" are the ffmpeg road, "png" the PNG road, compared exactly; the error is
// the text of the caller's ValueError.
std::expected<VideoRoad, std::string> parse_video_road(std::string_view encoder);

// Trimmed and ASCII-lower-cased: "h264", "x264", "avc", "h.264" or "hevc", "h265", "x265",
// "h.265"; the error is the text of the caller's ValueError.
std::expected<VideoCodec, std::string> parse_video_codec(std::string_view codec);

// The ffmpeg container for the output's extension: "mp4" (.mp4, .m4v), "mov" or "matroska"
// (.mkv), in any letter case.
std::expected<std::string, VideoError> video_container(const std::filesystem::path& output);

struct VideoRequest {
    std::filesystem::path output;
    VideoRoad road = VideoRoad::ffmpeg;
    VideoCodec codec = VideoCodec::h264;
    std::filesystem::path ffmpeg = "ffmpeg";  // a bare name is looked up on PATH
};

}  // namespace vantu::parallax
