/*
 * Turns the caller's texts and the output's name into the road, the codec and the container of a
 * video write. Each function depends on its argument alone and hands an unknown value back as an
 * error text. The container is chosen by the extension; the output itself is not opened or looked
 * up.
 */
#include "parallax/video/video_request.hpp"

#include "base/ascii_case.hpp"
#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::parallax {
namespace {

// The text after the last dot of the final component; none for "..", a name whose only dot
// leads it, a missing name and an extension that is not UTF-8.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    // The last dot of ".." is at position 1, so without this test it would count as a name with an
    // empty extension.
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // "a.b.mp4" gives "mp4"; "clip." gives an empty extension, which matches no container.
    std::string extension = name.substr(dot + 1);
    if (!base::is_valid_utf8(extension)) return std::nullopt;
    return extension;
}

}  // namespace

std::expected<VideoRoad, std::string> parse_video_road(std::string_view encoder) {
    if (encoder == "png") return VideoRoad::png;
    if (encoder == "auto" || encoder == "ffmpeg") return VideoRoad::ffmpeg;
    return std::unexpected("encoder must be \"auto\", \"ffmpeg\" or \"png\"; got " + base::quoted_text(encoder));
}

std::expected<VideoCodec, std::string> parse_video_codec(std::string_view codec) {
    // " H.264 " becomes "h.264" and is accepted; the error text shows this cleaned form too.
    const std::string name = base::ascii_lower(base::trim_white_space(codec));
    if (name == "h264" || name == "x264" || name == "avc" || name == "h.264") return VideoCodec::h264;
    if (name == "hevc" || name == "h265" || name == "x265" || name == "h.265") return VideoCodec::hevc;
    return std::unexpected("the codec is h264 or hevc; got " + name);
}

std::expected<std::string, VideoError> video_container(const std::filesystem::path& output) {
    // "CLIP.MKV" gives "matroska", while ".mp4" has no extension and ends in the error below.
    if (const auto extension = extension_of(output)) {
        const std::string lowered = base::ascii_lower(*extension);
        if (lowered == "mp4" || lowered == "m4v") return "mp4";
        if (lowered == "mov") return "mov";
        if (lowered == "mkv") return "matroska";
    }
    return std::unexpected(VideoError{VideoError::Message{
        base::display_path(output) + " is not a video file name: end it in .mp4, .m4v, .mov or .mkv"}});
}

}  // namespace vantu::parallax
