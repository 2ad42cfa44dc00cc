#include "parallax/video/png_frame_sink.hpp"

#include <system_error>

#include "base/result.hpp"
#include "image_io/png_encoder.hpp"
#include "parallax/video/png_frame_directory.hpp"

namespace vantu::parallax {

std::string png_frame_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "frame-" + digits + ".png";
}

PngFrameSink::~PngFrameSink() {
    if (!finished_) discard_png_staging(staging_, next_number_);
}

std::expected<SinkStep, VideoError> PngFrameSink::push(const draw::RgbFrame& frame, base::CancelPoll&) {
    VANTU_TRY(check_frame_size(frame, spec_.width, spec_.height));
    const std::string name = png_frame_file_name(next_number_);
    const std::filesystem::path path = staging_ / name;
    auto written = image_io::write_rgb8_png(path, frame.width, frame.height, frame.pixels);
    if (!written) {
        // A truncated file under a frame's name would pass for that frame.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        // Named as the caller knows it: the staging folder goes with the failed write.
        return std::unexpected(VideoError{VideoError::PngWrite{directory_ / name, std::move(written).error()}});
    }
    ++next_number_;
    return SinkStep::done;
}

std::expected<SinkStep, VideoError> PngFrameSink::finish(base::CancelPoll&) {
    VANTU_TRY(replace_png_frames(staging_, directory_, next_number_));
    finished_ = true;
    return SinkStep::done;
}

}  // namespace vantu::parallax
