#include "parallax/video/frame_loop.hpp"

#include "base/result.hpp"

namespace vantu::parallax {

std::expected<WriteOutcome, VideoError> write_frames(std::unique_ptr<FrameSink> sink, std::uint64_t frame_count,
                                                     FrameDrawer draw, base::CancelPoll& cancel,
                                                     base::ProgressSink* progress) {
    for (std::uint64_t index = 0; index < frame_count; ++index) {
        if (cancel.should_stop()) return WriteOutcome::stopped;
        VANTU_TRY(sink->push(draw(index)));
        if (progress != nullptr) progress->report({base::ProgressEvent::Frame{index + 1, frame_count}});
    }
    VANTU_TRY(sink->finish());
    return WriteOutcome::written;
}

}  // namespace vantu::parallax
