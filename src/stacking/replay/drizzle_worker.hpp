#pragma once

// The drizzle of a reintegration's whole-frame passes: a thread of its own that owns the
// accumulator and drizzles the jobs the final pass sends, one after another in the order sent.
// The channel holds one waiting job, so at most three exist: the one drizzled, the one
// waiting and the one being sent.

#include <expected>
#include <functional>
#include <optional>

#include "platform/threads/message_channel.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

// One frame's drizzle, applied to the accumulator.
using DrizzleJob = std::move_only_function<std::expected<void, StackError>(DrizzleAccumulator&)>;

class DrizzleWorker {
public:
    // Takes the accumulator. With `pool` (the caller runs pool work) each job runs as a pool
    // job of that scope, else on the worker's thread; `threads` must outlive the worker.
    DrizzleWorker(DrizzleAccumulator accumulator, platform::PoolScope* pool, platform::ThreadScope& threads);
    DrizzleWorker(const DrizzleWorker&) = delete;
    DrizzleWorker& operator=(const DrizzleWorker&) = delete;

    // Waits while a job already waits. "the drizzle stopped early" once the worker has ended
    // (after a failed job); its own error is what finish() reports.
    std::expected<void, StackError> send(DrizzleJob job);

    // Closes the channel and waits for the jobs sent; the accumulator back, or the first
    // failed job's error. Once.
    std::expected<DrizzleAccumulator, StackError> finish();

private:
    using Outcome = std::expected<DrizzleAccumulator, StackError>;
    std::optional<platform::MessageSender<DrizzleJob>> jobs_;
    std::optional<StackTask<Outcome>> task_;
};

// The stage's outcome: the worker's error before all else, then the integration's; the
// accumulator is dropped with a failed integration.
std::expected<std::pair<BatchIntegration, DrizzleAccumulator>, StackError> join_drizzled_integration(
    std::expected<BatchIntegration, StackError> integration, std::expected<DrizzleAccumulator, StackError> drizzle);

}  // namespace vantu::stacking
