#include "parallax/video/frame_loop.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::parallax {

DrawingAhead drawing_ahead(std::size_t pool_threads, bool encodes_alongside) {
    // Three frames drawn ahead of the one pushed cover ffmpeg taking frames in bursts; the
    // four frames hold 25 MB at 1080p, whatever the length of the video.
    constexpr std::size_t depth = 4;
    // x264 alone keeps about six of eight processors busy. A draw over the whole pool would
    // stall its frame threads in bursts; three eighths of the pool draws frames faster than
    // it encodes them.
    if (!encodes_alongside) return {depth, pool_threads};
    return {depth, std::max<std::size_t>(1, (pool_threads * 3 + 4) / 8)};
}

std::expected<WriteOutcome, VideoError> write_frames(std::unique_ptr<FrameSink> sink, std::uint64_t frame_count,
                                                     FrameDrawer draw, base::CancelPoll& cancel,
                                                     base::ProgressSink* progress) {
    FramesAhead ahead(draw, frame_count, drawing_ahead(platform::worker_count(), sink->encodes_alongside()));
    for (std::uint64_t index = 0; index < frame_count; ++index) {
        if (cancel.should_stop()) return WriteOutcome::stopped;
        VANTU_TRY(sink->push(ahead.take(index)));
        if (progress != nullptr) progress->report({base::ProgressEvent::Frame{index + 1, frame_count}});
    }
    VANTU_TRY(sink->finish());
    return WriteOutcome::written;
}

}  // namespace vantu::parallax
