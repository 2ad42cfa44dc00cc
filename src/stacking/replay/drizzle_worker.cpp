/*
 * Runs drizzle jobs on a task that owns the accumulator, so the sender never touches the sums
 * while jobs run. send() feeds a channel, the task applies the jobs to the accumulator, and
 * finish() closes the channel and gets the accumulator or the error back.
 */
#include "stacking/replay/drizzle_worker.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

#include "stacking/tasks/run_items_in_pool.hpp"

namespace vantu::stacking {

DrizzleWorker::DrizzleWorker(DrizzleAccumulator accumulator, platform::PoolScope* pool,
                             platform::ThreadScope& threads) {
    auto [sender, receiver] = platform::make_message_channel<DrizzleJob>(1);
    jobs_.emplace(std::move(sender));
    auto work = [receiver = std::make_unique<platform::MessageReceiver<DrizzleJob>>(std::move(receiver)),
                 accumulator = std::move(accumulator), pool]() mutable -> Outcome {
        // The accumulator passes through each job by value; a failed job returns its error in
        // place of the state, so partly drizzled sums are not handed on.
        auto drizzle = [](DrizzleAccumulator state, DrizzleJob job) -> Outcome {
            if (auto done = job(state); !done) return std::unexpected(std::move(done.error()));
            return state;
        };
        Outcome outcome = run_items_in_pool(*receiver, std::move(accumulator), nullptr, pool, drizzle);
        receiver.reset();  // later sends fail at once instead of waiting for room
        return outcome;
    };
    task_.emplace(StackTask<Outcome>::start_on_thread(std::move(work), threads));
}

std::expected<void, StackError> DrizzleWorker::send(DrizzleJob job) {
    if (!jobs_ || !jobs_->send(std::move(job))) return std::unexpected(StackError::stacking("the drizzle stopped early"));
    return {};
}

std::expected<DrizzleAccumulator, StackError> DrizzleWorker::finish() {
    if (!task_) throw std::logic_error("a task is joined once");
    // Dropping the sender must come before the join, as the task goes on waiting for jobs while
    // the channel is open.
    jobs_.reset();
    Outcome outcome = task_->join();
    task_.reset();
    return outcome;
}

std::expected<std::pair<BatchIntegration, DrizzleAccumulator>, StackError> join_drizzled_integration(
    std::expected<BatchIntegration, StackError> integration, std::expected<DrizzleAccumulator, StackError> drizzle) {
    // After a failed job, send() reports only that the drizzle stopped early, and that can surface
    // as the integration's error; the worker's error holds the cause.
    if (!drizzle) return std::unexpected(std::move(drizzle.error()));
    if (!integration) return std::unexpected(std::move(integration.error()));
    return std::pair(std::move(*integration), std::move(*drizzle));
}

}  // namespace vantu::stacking
