#include "parallax/video/frame_loop.hpp"

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {

DrawingAhead drawing_ahead(std::size_t pool_threads, bool encodes_alongside) {
    // Three frames drawn ahead of the one pushed cover a sink taking frames in bursts; the
    // four frames hold 25 MB at 1080p, whatever the length of the video.
    if (!encodes_alongside) return {4, 1, pool_threads};
    // The encoder takes its first few dozen frames at once to fill its lookahead, then takes
    // a share of the processors that differs from machine to machine, so drawing gets a
    // thread a processor: when the ring is full they all wait, and the encoder has every
    // processor. Each thread draws whole frames alone, at a steady load: a frame's loops
    // split over the pool would take every processor in bursts and stall the encoder's
    // threads. Two more frames than drawers: the one pushed, and one drawn ahead for a burst.
    return {pool_threads + 2, pool_threads, 1};
}

std::expected<WriteOutcome, VideoError> write_frames(std::unique_ptr<FrameSink> sink, std::uint64_t frame_count,
                                                     FrameDrawer draw, base::CancelPoll& cancel,
                                                     base::ProgressSink* progress) {
    FramesAhead ahead(draw, frame_count, drawing_ahead(platform::worker_count(), sink->encodes_alongside()));
    for (std::uint64_t index = 0; index < frame_count; ++index) {
        if (cancel.should_stop()) return WriteOutcome::stopped;
        if (VANTU_TRY(sink->push(ahead.take(index), cancel)) == SinkStep::stopped) return WriteOutcome::stopped;
        if (progress != nullptr) progress->report({base::ProgressEvent::Frame{index + 1, frame_count}});
    }
    if (VANTU_TRY(sink->finish(cancel)) == SinkStep::stopped) return WriteOutcome::stopped;
    return WriteOutcome::written;
}

}  // namespace vantu::parallax
