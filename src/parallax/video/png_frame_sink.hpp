#pragma once

// Frames written as numbered PNG files into a directory: "frame-00000.png", "frame-00001.png",
// ... (at least five digits, more past 99999), written into a staging folder beside it and
// moved in, replacing the earlier set, only when the last one is written.

#include <cstdint>
#include <filesystem>
#include <string>

#include "parallax/video/frame_sink.hpp"
#include "parallax/video/video_spec.hpp"
#include "platform/files/scratch_ownership.hpp"

namespace vantu::parallax {

// "frame-" + the number, zero-padded to five digits + ".png".
std::string png_frame_file_name(std::uint64_t number);

class PngFrameSink final : public FrameSink {
public:
    // `staging` from make_png_staging_directory(directory); the sink owns it from now on.
    PngFrameSink(std::filesystem::path directory, platform::OwnedScratchDirectory staging, VideoSpec spec)
        : directory_(std::move(directory)), staging_(std::move(staging.path)), held_(std::move(staging.held)),
          spec_(spec) {}
    PngFrameSink(const PngFrameSink&) = delete;
    PngFrameSink& operator=(const PngFrameSink&) = delete;
    // Unfinished, the staged frames are removed and the directory keeps its earlier set.
    ~PngFrameSink() override;

    // A frame that fails to write is removed and reported as PngWrite; its number is kept
    // for the next push.
    // Writes at once: `cancel` is never asked.
    std::expected<SinkStep, VideoError> push(const draw::RgbFrame& frame, base::CancelPoll& cancel) override;
    // Moves the frames in (replace_png_frames).
    std::expected<SinkStep, VideoError> finish(base::CancelPoll&) override;

private:
    std::filesystem::path directory_;
    std::filesystem::path staging_;
    platform::UniqueFd held_;  // the staging folder's ownership lock
    bool finished_ = false;
    VideoSpec spec_;
    std::uint64_t next_number_ = 0;
};

}  // namespace vantu::parallax
