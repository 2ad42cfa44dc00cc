/*
 * Hands out frames from a fixed plan while a bounded queue of reads runs ahead of the caller. Each
 * request first tops up the queue, then joins the oldest started read if it is the entry asked
 * for, and otherwise loads the frame on the calling thread. The queue keeps plan order, so a
 * caller that follows the plan finds its frame at the front. Loaded frames are checked for shape
 * before they are handed over.
 */
#include "stacking/replay/pass_frame_reader.hpp"

#include <stdexcept>
#include <utility>

#include "base/result.hpp"
#include "stacking/tasks/prefetch_files.hpp"

namespace vantu::stacking {
namespace {

bool valid_shape(const StackImage& image, const std::optional<BatchShape>& expected) {
    if (image.width() == 0 || image.height() == 0 || (image.channels() != 1 && image.channels() != 3)) return false;
    std::size_t count;
    // The overflow checks keep a wrapped product from matching the sample count by chance.
    if (__builtin_mul_overflow(image.width(), image.height(), &count) ||
        __builtin_mul_overflow(count, image.channels(), &count) || count != image.samples().size())
        return false;
    return !expected || (expected->width == image.width() && expected->height == image.height() &&
                         expected->channels == image.channels());
}

}  // namespace

std::vector<PassPlanEntry> build_pass_plan(std::size_t frame_count) {
    std::vector<PassPlanEntry> plan;
    plan.reserve(3 * frame_count);
    // Two frames give (0,0), (0,1), (1,0), (1,1), (2,0), (2,1).
    for (std::uint8_t pass = 0; pass < 3; ++pass)
        for (std::size_t frame = 0; frame < frame_count; ++frame) plan.push_back({pass, frame});
    return plan;
}

PassFrameReader::PassFrameReader(std::vector<PassPlanEntry> plan, std::size_t read_ahead, std::size_t frame_count,
                                 PassFrames& frames, platform::PoolScope* pool, platform::ThreadScope& threads,
                                 base::CancelPoll* cancel)
    : plan_(std::move(plan)),
      read_ahead_(read_ahead),
      frame_count_(frame_count),
      frames_(frames),
      pool_(pool),
      threads_(threads),
      cancel_(cancel) {
    // With zero, no read would ever be started ahead.
    if (read_ahead_ == 0) throw std::logic_error("a pass reader reads at least one frame at a time");
}

PassFrameReader::~PassFrameReader() {
    for (StartedRead& read : started_) read.task.abandon();
}

void PassFrameReader::top_up() {
    // Finished reads that nobody has collected count too, so the limit also bounds the frames
    // held. With a limit of 3, the first request starts entries 0 to 2 and takes 0; the second
    // starts entry 3 and takes 1.
    while (next_ < plan_.size() && started_.size() < read_ahead_) {
        const PassPlanEntry entry = plan_[next_++];
        if (entry.frame >= frame_count_) throw std::logic_error("a pass plan names only admitted frames");
        // Before a pool job starts, its calibration is loaded here and a separate thread begins
        // reading its files; the thread owns its list of paths.
        if (pool_ != nullptr) {
            frames_.warm_calibration(entry.frame);
            if (auto files = frames_.source_files(entry); !files.empty())
                threads_.spawn([files = std::move(files)] { prefetch_files(files); });
        }
        started_.push_back({entry, StackTask<PassFrame>::start(frames_.frame_task(entry), pool_, threads_)});
    }
}

PassFrame PassFrameReader::read(const PassPlanEntry& entry, const std::optional<BatchShape>& expected) {
    if (cancel_ != nullptr && cancel_->should_stop()) return std::unexpected(StackError::cancelled());
    top_up();
    std::optional<PassFrame> frame;
    if (!started_.empty() && started_.front().entry == entry) {
        frame = started_.front().task.join(pool_);
        started_.pop_front();
    } else {
        // The queue is left untouched, so its reads are still ready when the caller returns to
        // plan order.
        frame = frames_.frame_task(entry)();
    }
    if (!*frame) return std::move(*frame);
    // Polled again because the join or load may have taken long; a load error is returned ahead of
    // a cancellation.
    if (cancel_ != nullptr && cancel_->should_stop()) return std::unexpected(StackError::cancelled());
    if (!valid_shape(**frame, expected))
        return std::unexpected(StackError::stacking("batch frames must share a valid registered image shape"));
    return std::move(*frame);
}

std::expected<base::Buffer<float>, StackError> PassFrameReader::read_frame(std::size_t pass, std::size_t frame,
                                                                          const BatchShape& shape) {
    // The entry must equal the planned one, pass included, to be served from the queue.
    StackImage image = VANTU_TRY(read({static_cast<std::uint8_t>(pass), frame}, shape));
    return std::move(image).take_samples();
}

}  // namespace vantu::stacking
