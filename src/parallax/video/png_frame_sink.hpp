#pragma once

// Frames written as numbered PNG files into a directory: "frame-00000.png", "frame-00001.png",
// ... (at least five digits, more past 99999), each straight under its final name.

#include <cstdint>
#include <filesystem>
#include <string>

#include "parallax/video/frame_sink.hpp"
#include "parallax/video/video_spec.hpp"

namespace vantu::parallax {

// "frame-" + the number, zero-padded to five digits + ".png".
std::string png_frame_file_name(std::uint64_t number);

class PngFrameSink final : public FrameSink {
public:
    PngFrameSink(std::filesystem::path directory, VideoSpec spec) : directory_(std::move(directory)), spec_(spec) {}

    // A frame that fails to write is removed and reported as PngWrite; its number is kept
    // for the next push.
    // Writes at once: `cancel` is never asked.
    std::expected<SinkStep, VideoError> push(const draw::RgbFrame& frame, base::CancelPoll& cancel) override;
    std::expected<SinkStep, VideoError> finish(base::CancelPoll&) override { return SinkStep::done; }

private:
    std::filesystem::path directory_;
    VideoSpec spec_;
    std::uint64_t next_number_ = 0;
};

}  // namespace vantu::parallax
