#pragma once

// One frame of a pipelined push: read from its file and prepared for admission, each step
// timed; and the admission, timed. Preparation and admission run as pool work.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/threads/thread_pool.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Runs `step` as pool work: at once on a pool worker, else handed to the pool while this
// thread waits, so that the pipeline computes within the pool's threads.
template <class Step>
std::invoke_result_t<Step&> as_pool_work(Step step) {
    if (platform::in_pool()) return step();
    std::optional<std::invoke_result_t<Step&>> result;
    platform::run_in_pool([&] { result.emplace(step()); });
    return std::move(*result);
}

struct PipelinedFrame {
    std::expected<PreparedFrameOutcome, StackError> preparation;
    std::chrono::nanoseconds read_time{0};
    std::chrono::nanoseconds preparation_time{0};
    std::optional<std::string> unread_bayer_pattern{};  // of the frame as read
};

// The failure of a path that repeats one already used; nothing is read for it.
PipelinedFrame repeated_path_frame(const std::filesystem::path& path);

// A frame whose file declares the range 0 to 1 is multiplied by a positive finite
// `full_scale`, and then declares 0 to `full_scale`; any other frame stays as stored.
void rescale_declared_unit_range(SourceFrame& frame, std::optional<float> full_scale);

// The rescale, then calibration, demosaicing and registration (the frame is consumed).
std::expected<PreparedFrameOutcome, StackError> prepare_pipelined_frame(SourceFrame frame,
                                                                        const PreparationContext& context,
                                                                        std::optional<float> full_scale);

// Reads the file on this thread, then prepares the frame as pool work; once the context's
// poll says stop, reads nothing and fails as cancelled.
PipelinedFrame read_and_prepare_frame(const std::filesystem::path& path, const PreparationContext& context,
                                      std::optional<float> full_scale);

struct TimedIntegration {
    FrameOutcome outcome;
    std::chrono::nanoseconds elapsed{0};
};

// Admits the prepared frame as pool work.
TimedIntegration timed_integrate_step(LiveStack& stack, PreparedFrameOutcome prepared);

// total += elapsed; an overflow is an internal failure.
void add_elapsed(std::chrono::nanoseconds& total, std::chrono::nanoseconds elapsed);

}  // namespace vantu::stacking
