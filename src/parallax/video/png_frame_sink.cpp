#include "parallax/video/png_frame_sink.hpp"

#include <system_error>

#include "base/result.hpp"
#include "image_io/png_encoder.hpp"

namespace vantu::parallax {

std::string png_frame_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "frame-" + digits + ".png";
}

std::expected<SinkStep, VideoError> PngFrameSink::push(const draw::RgbFrame& frame, base::CancelPoll&) {
    VANTU_TRY(check_frame_size(frame, spec_.width, spec_.height));
    const std::filesystem::path path = directory_ / png_frame_file_name(next_number_);
    auto written = image_io::write_rgb8_png(path, frame.width, frame.height, frame.pixels);
    if (!written) {
        // A truncated file under a frame's name would pass for that frame.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected(VideoError{VideoError::PngWrite{path, std::move(written).error()}});
    }
    ++next_number_;
    return SinkStep::done;
}

}  // namespace vantu::parallax
