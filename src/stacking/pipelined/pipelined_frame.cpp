/*
 * Carries one frame from its file to the stack and measures each stage. read_and_prepare_frame
 * reads on the calling thread and computes as pool work; its result later goes to
 * timed_integrate_step, which changes the stack. Failures travel inside the PipelinedFrame, so the
 * driver can still handle them in path order.
 */
#include "stacking/pipelined/pipelined_frame.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/path_display.hpp"
#include "stacking/frames/stack_frame_opening.hpp"

namespace vantu::stacking {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds since(Clock::time_point start) {
    return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(Clock::now() - start));
}

}  // namespace

PipelinedFrame repeated_path_frame(const std::filesystem::path& path) {
    return PipelinedFrame{std::unexpected(StackError::stacking(
        "FITS frame " + base::display_path(path) + " has already been used by this stack"))};
}

void rescale_declared_unit_range(SourceFrame& frame, std::optional<float> full_scale) {
    if (!full_scale || !std::isfinite(*full_scale) || !(*full_scale > 0.0f)) return;
    // Both bounds must match exactly. With a full scale of 65535, a sample of 0.5 becomes 32767.5
    // and the bounds become 0 to 65535, so a second call leaves the frame alone.
    if (frame.declared_bounds != std::pair(0.0, 1.0)) return;
    for (float& sample : frame.image.samples()) sample *= *full_scale;
    frame.declared_bounds = std::pair(0.0, double(*full_scale));
}

std::expected<PreparedFrameOutcome, StackError> prepare_pipelined_frame(SourceFrame frame,
                                                                        const PreparationContext& context,
                                                                        std::optional<float> full_scale) {
    rescale_declared_unit_range(frame, full_scale);
    return prepare_raw_frame_for_admission(context, std::move(frame));
}

PipelinedFrame read_and_prepare_frame(const std::filesystem::path& path, const PreparationContext& context,
                                      std::optional<float> full_scale) {
    // The poll may be null, meaning no cancellation. It is asked once, before the read starts.
    if (context.cancel != nullptr && context.cancel->should_stop())
        return PipelinedFrame{std::unexpected(StackError::cancelled())};
    const Clock::time_point read_start = Clock::now();
    std::expected<SourceFrame, StackError> frame = open_stack_frame(path);
    const std::chrono::nanoseconds read_time = since(read_start);
    // The read time is kept for a failed read too, so the push's read total includes it; the
    // preparation time stays zero.
    if (!frame) return PipelinedFrame{std::unexpected(std::move(frame).error()), read_time};
    // Has to be taken before the frame is moved into preparation, which consumes it.
    std::optional<std::string> unread_pattern = unread_bayer_pattern(*frame);
    return as_pool_work([&] {
        // The clock starts inside the step, so time spent waiting for a pool thread is not counted
        // as preparation. Capturing by reference works because as_pool_work returns only after the
        // step has run.
        const Clock::time_point start = Clock::now();
        auto preparation = prepare_pipelined_frame(std::move(*frame), context, full_scale);
        return PipelinedFrame{std::move(preparation), read_time, since(start), std::move(unread_pattern)};
    });
}

TimedIntegration timed_integrate_step(LiveStack& stack, PreparedFrameOutcome prepared) {
    return as_pool_work([&] {
        // Started within the pool work here too, so the reported time covers the integration
        // without the wait for the pool.
        const Clock::time_point start = Clock::now();
        FrameOutcome outcome = integrate_prepared_frame(stack, std::move(prepared));
        return TimedIntegration{std::move(outcome), since(start)};
    });
}

void add_elapsed(std::chrono::nanoseconds& total, std::chrono::nanoseconds elapsed) {
    std::chrono::nanoseconds::rep sum;
    // The sum goes to a separate variable, so `total` keeps its old value when the addition
    // overflows and this throws.
    if (__builtin_add_overflow(total.count(), elapsed.count(), &sum))
        throw std::overflow_error("a time total of the pipelined push overflowed");
    total = std::chrono::nanoseconds(sum);
}

}  // namespace vantu::stacking
