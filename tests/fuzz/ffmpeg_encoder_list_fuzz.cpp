// libFuzzer target: the bytes as what "ffmpeg -encoders" printed (the encoder choice for both
// codecs), and as the codec text and output name a video write reads. Built by `make fuzz` only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/utf8.hpp"
#include "parallax/video/ffmpeg_command_line.hpp"
#include "parallax/video/video_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::parallax;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string listed = vantu::base::lossy_utf8(bytes);
    const VideoSpec spec = video_spec(1920, 1080, 30);
    (void)encoder_arguments(listed, VideoCodec::h264, spec);
    (void)encoder_arguments(listed, VideoCodec::hevc, spec);
    (void)parse_video_road(bytes);
    (void)parse_video_codec(bytes);
    (void)video_container(std::filesystem::path(std::string(bytes)));
    return 0;
}
