#pragma once

// Many frame files pushed into a live stack at once. Reading, calibration, demosaicing and
// registration of several frames overlap, while admission takes one frame at a time in path
// order, so the stack ends as if the paths had been pushed one by one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct PipelineSettings {
    std::optional<std::uint64_t> workers;  // none: chosen from the byte budget and the pool
    std::uint64_t max_in_flight_bytes = std::uint64_t(1) << 30;
    // Multiplies the samples of a frame whose file declares the range 0 to 1.
    std::optional<float> normalized_full_scale;
};

// Accepted or rejected; failed when the file could not be read, the path repeats one already
// used, or registration failed.
using PushOutcome = std::expected<FrameOutcome, StackError>;

struct PathDisposition {
    std::filesystem::path path;  // as the caller gave it
    PushOutcome outcome;
};

struct PipelineReport {
    std::uint64_t integrated = 0;
    std::uint64_t rejected = 0;
    std::uint64_t failed = 0;
    // Summed over the paths.
    std::chrono::nanoseconds read{0};
    std::chrono::nanoseconds preparation{0};
    std::chrono::nanoseconds integration{0};
    std::chrono::nanoseconds elapsed{0};  // the whole run
};

struct PipelinedPush {
    std::vector<PathDisposition> dispositions;  // one per path, in path order
    PipelineReport report;
};

// How many paths are in flight at once. An explicit count is the caller's (0 means 1, at
// most 64); otherwise the byte budget at 8 bytes per sample of a frame, at most half the
// pool's threads and at most 6, at least 1. Never more than `paths`.
std::size_t pipeline_worker_count(const PipelineSettings& settings, std::size_t frame_samples,
                                  std::size_t pool_threads, std::size_t paths);

// Every path in order: a path naming a file the stack already took in, or an earlier path of
// the list, fails as a repeat without being read; an unreadable file or a registration error
// fails that path only. Off the pool, worker threads read the frames and hand their
// preparation to the pool; on a pool worker, each frame is a pool task of a scope opened here.
// `cancel`, asked on the calling thread only, stops the run before the next admission: it then
// fails as cancelled, the frames admitted before staying in and the ones prepared ahead dropped
// with their staged files. Fails otherwise only on a stack opened from prepared pixels.
std::expected<PipelinedPush, StackError> push_paths_pipelined(LiveStack& stack,
                                                              std::span<const std::filesystem::path> paths,
                                                              const PipelineSettings& settings,
                                                              base::CancelPoll& cancel);

}  // namespace vantu::stacking
