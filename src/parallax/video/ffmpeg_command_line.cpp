/*
 * Builds ffmpeg's arguments in two steps: the encoder part is picked from the encoder list, then
 * placed between the input description and the output settings. Nothing is run here, and a missing
 * encoder is reported as an error before any command line exists.
 */
#include "parallax/video/ffmpeg_command_line.hpp"

#include "parallax/options/option_checks.hpp"

namespace vantu::parallax {
namespace {

// Carries no output path, since the choice of encoder does not depend on a file.
std::unexpected<VideoError> no_encoder(std::string text) {
    return std::unexpected(VideoError{VideoError::FfmpegFailed{std::move(text), std::nullopt}});
}

}  // namespace

std::expected<std::vector<std::string>, VideoError> encoder_arguments(std::string_view encoder_list, VideoCodec codec,
                                                                      const VideoSpec& spec) {
    if (codec == VideoCodec::hevc) {
        if (!contains_whitespace_word(encoder_list, "libx265"))
            return no_encoder("this ffmpeg has no libx265 HEVC encoder; use H.264");
        // The hvc1 tag matters because some players refuse HEVC in MP4 under ffmpeg's default tag.
        return std::vector<std::string>{
            "-c:v", "libx265", "-preset", "slow", "-crf", "18", "-tag:v", "hvc1", "-x265-params",
            "log-level=error:colorprim=bt709:transfer=bt709:colormatrix=bt709:range=limited"};
    }
    if (contains_whitespace_word(encoder_list, "libx264"))
        return std::vector<std::string>{"-c:v", "libx264", "-preset", "slow", "-crf", "16"};
    // The fallback aims at a bitrate instead of a constant quality; frame skipping is off so that
    // rate control cannot drop frames.
    if (contains_whitespace_word(encoder_list, "libopenh264"))
        return std::vector<std::string>{"-c:v", "libopenh264", "-b:v", std::to_string(spec.bitrate),
                                        "-allow_skip_frames", "0"};
    return no_encoder("this ffmpeg has neither the libx264 nor the libopenh264 H.264 encoder");
}

std::vector<std::string> ffmpeg_arguments(const VideoSpec& spec, std::vector<std::string> encoder,
                                          std::string_view container, const std::filesystem::path& target) {
    // Order matters: options before "-i" describe the input. Raw video has no header, so size,
    // rate and pixel format must be stated. "-y" avoids an overwrite question, as standard input
    // carries the frames.
    std::vector<std::string> arguments{
        "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
        "-s", std::to_string(spec.width) + "x" + std::to_string(spec.height),
        "-r", std::to_string(spec.fps), "-i", "-"};
    for (std::string& argument : encoder) arguments.push_back(std::move(argument));
    // The scale filter converts the colours, while setparams and the later options label them to
    // match. The list ends in "-f", so the container must be the next argument. With yuv420p,
    // libx264 needs an even width and height.
    for (const char* argument :
         {"-vf",
          "scale=out_color_matrix=bt709:out_range=tv,setparams=colorspace=bt709:color_primaries=bt709:"
          "color_trc=bt709:range=tv",
          "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
          "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f"})
        arguments.emplace_back(argument);
    arguments.emplace_back(container);
    arguments.push_back("file:" + target.native());
    return arguments;
}

}  // namespace vantu::parallax
