#pragma once

// The two drivers of a pipelined push. Both prepare up to `workers` paths ahead and admit the
// frames on the driver's own thread, strictly in path order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/function_ref.hpp"
#include "platform/threads/pool_scope.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/pipelined/pipelined_frame.hpp"
#include "stacking/pipelined/pipelined_push.hpp"

namespace vantu::stacking {

// What workers and tasks read; nothing changes it during the run.
struct PipelineInputs {
    std::span<const std::filesystem::path> paths;  // as the caller gave them
    // Per path, the canonical form the stack records; none for a path that repeats one already used.
    std::span<const std::optional<std::filesystem::path>> keys;
    std::size_t workers = 1;  // paths in flight, 1 to the number of paths
    std::optional<float> normalized_full_scale;
    const PreparationContext& preparation;
};

// Takes path `index` with its prepared frame on the driver's thread; false ends the run there.
using PathAdmission = platform::FunctionRef<bool(std::size_t index, PipelinedFrame frame)>;

// On a pool worker: one task per path in `scope`, each file warmed up by a thread of the
// driver's own thread scope. Paths after the one `admit` stops at are dropped: their tasks
// not yet begun never run, the ones running are waited for.
void push_paths_in_pool(const PipelineInputs& inputs, PathAdmission admit, platform::PoolScope& scope);

// Off the pool: `workers` threads, worker k reading paths k, k + workers, ... and handing each
// to `admit` over a channel of capacity 1. Paths after the one `admit` stops at are dropped,
// the frames still in preparation waited for.
void push_paths_on_threads(const PipelineInputs& inputs, PathAdmission admit);

}  // namespace vantu::stacking
