/*
 * Keeps a sliding window of preparation tasks on the pool and admits their results in path order.
 * Each turn first fills the window, then joins the oldest entry and passes its frame to `admit`,
 * so a slow early path holds back later ones that are already prepared.
 */
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/threads/thread_scope.hpp"
#include "stacking/pipelined/pipeline_drivers.hpp"
#include "stacking/tasks/prefetch_files.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

void push_paths_in_pool(const PipelineInputs& inputs, PathAdmission admit, platform::PoolScope& scope) {
    platform::ThreadScope warm_up;
    // One entry per started path, oldest first; empty for a repeat, which starts nothing.
    std::deque<std::optional<StackTask<PipelinedFrame>>> in_flight;
    const std::size_t count = inputs.paths.size();
    std::size_t next = 0;
    for (std::size_t index = 0; index < count; ++index) {
        // A repeat also takes a slot, which keeps queue position and path index in step. With 3
        // workers and 5 paths, the first turn starts paths 0 to 2, and path 3 starts only after
        // path 0 was admitted.
        for (; next < count && in_flight.size() < inputs.workers; ++next) {
            if (!inputs.keys[next]) {
                in_flight.emplace_back();
                continue;
            }
            const std::filesystem::path& path = inputs.paths[next];
            // The warm-up thread holds its own copy of the path, whereas the task below refers to
            // the caller's path and preparation context, which must outlive it.
            warm_up.spawn([path] { prefetch_files({path}); });
            in_flight.emplace_back(StackTask<PipelinedFrame>::start_in_pool(
                [&path, &preparation = inputs.preparation, scale = inputs.normalized_full_scale] {
                    return read_and_prepare_frame(path, preparation, scale);
                },
                scope));
        }
        // The window is empty here only if `workers` is 0, as the loop above otherwise starts at
        // least path `index`.
        if (in_flight.empty()) throw std::logic_error("every path is started before it is integrated");
        std::optional<StackTask<PipelinedFrame>> entry = std::move(in_flight.front());
        in_flight.pop_front();
        // The tasks still in flight are dropped with the queue.
        if (!admit(index, entry ? entry->join() : repeated_path_frame(inputs.paths[index]))) break;
    }
    warm_up.close();
}

}  // namespace vantu::stacking
