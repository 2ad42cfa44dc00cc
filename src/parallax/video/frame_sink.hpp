#pragma once

// Where the frames of a video being written go: pushed one after the other in frame order,
// then finished once. A sink dropped without a successful finish abandons its output as its
// kind says.

#include <expected>

#include "base/progress.hpp"
#include "draw/rgb_frame.hpp"
#include "parallax/options/parallax_error.hpp"

namespace vantu::parallax {

// Whether a push or a finish went through, or `cancel` stopped it while it waited.
enum class SinkStep { done, stopped };

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A frame of the video's size; after an error or a stop the caller pushes no more. A
    // sink that waits for its output asks `cancel` while it waits.
    virtual std::expected<SinkStep, VideoError> push(const draw::RgbFrame& frame, base::CancelPoll& cancel) = 0;
    // Completes the output; the sink is dropped afterwards whatever the result.
    virtual std::expected<SinkStep, VideoError> finish(base::CancelPoll& cancel) = 0;
    // Whether the frames are encoded by other threads on the same processors while they are
    // pushed, so that drawing should leave those threads most of the processors.
    virtual bool encodes_alongside() const { return false; }
};

// FrameSize unless the frame has the video's width and height.
inline std::expected<void, VideoError> check_frame_size(const draw::RgbFrame& frame, std::uint32_t width,
                                                        std::uint32_t height) {
    if (frame.width == width && frame.height == height) return {};
    return std::unexpected(VideoError{VideoError::FrameSize{{frame.width, frame.height}, {width, height}}});
}

}  // namespace vantu::parallax
