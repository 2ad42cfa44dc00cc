#pragma once

// A started unit of stacking work whose value one joiner collects later: a pool job inside
// the starter's pool scope when the starter is itself pool work, otherwise a thread of the
// starter's thread scope. The value, or the exception that escaped the work, reaches the
// joiner exactly once. A joiner that finds a pool job not yet begun takes the work back and
// runs it itself; a task dropped unjoined is discarded before it begins or waited for.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "platform/threads/message_channel.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/threads/thread_scope.hpp"

namespace vantu::stacking {

// How long a waiter outside the pool sleeps between looks at its task.
inline constexpr auto task_wait_slice = std::chrono::microseconds(200);

// The value of a task's work, or the exception that escaped it.
template <class Value>
struct TaskOutcome {
    std::optional<Value> value;
    std::exception_ptr failure;

    Value take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <class Value, class Work>
TaskOutcome<Value> run_capturing(Work& work) noexcept {
    try {
        return {work(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

template <class Value>
class StackTask {
public:
    using Work = std::move_only_function<Value()>;

    // In `pool` when given (the starter runs pool work and holds that scope), else on a new
    // thread of `threads`.
    static StackTask start(Work work, platform::PoolScope* pool, platform::ThreadScope& threads) {
        return pool != nullptr ? start_in_pool(std::move(work), *pool) : start_on_thread(std::move(work), threads);
    }

    static StackTask start_in_pool(Work work, platform::PoolScope& scope) {
        auto slot = std::make_shared<TaskSlot>(std::move(work));
        auto [sender, receiver] = platform::make_message_channel<TaskOutcome<Value>>(1);
        platform::PoolJob job = scope.start([slot, sender = std::move(sender)]() mutable noexcept {
            std::optional<Work> taken = slot->take();
            // An emptied slot means the joiner took the work back: send nothing.
            if (taken) sender.send(run_capturing<Value>(*taken));
        });
        return StackTask(PoolTask{std::move(slot), std::move(receiver), std::move(job)});
    }

    static StackTask start_on_thread(Work work, platform::ThreadScope& threads) {
        auto cell = std::make_shared<ResultCell>();
        threads.spawn([cell, work = std::move(work)]() mutable {
            // A failure nobody will join escapes into the scope, which reports it at close.
            if (std::exception_ptr unseen = cell->fill(run_capturing<Value>(work))) std::rethrow_exception(unseen);
        });
        return StackTask(ThreadTask{std::move(cell), &threads});
    }

    // The moved-from task is empty: nothing to join or drop.
    StackTask(StackTask&& other) noexcept : state_(std::move(other.state_)) { other.forget(); }
    StackTask& operator=(StackTask&&) = delete;
    StackTask(const StackTask&) = delete;

    // Drops an unjoined task; a failure it would raise is lost (abandon() raises it).
    ~StackTask() {
        try {
            abandon();
        } catch (...) {
        }
    }

    // The task's value; an exception of its work is raised here. Once per task. A joiner that
    // runs pool work and holds `helping`, the scope a thread task feeds with jobs, runs those
    // jobs while it waits for the thread.
    Value join(platform::PoolScope* helping = nullptr) {
        if (auto* pool = std::get_if<PoolTask>(&state_)) return join_pool(*pool);
        return join_thread(std::get<ThreadTask>(state_), helping);
    }

    // Drops the task unjoined: a pool job not yet begun never runs; one running is waited
    // for, its value discarded and its failure raised here (unless the thread is already
    // unwinding, then nothing is awaited). A thread task is left to its scope, whose close
    // reports a failure of it.
    void abandon() {
        if (auto* pool = std::get_if<PoolTask>(&state_)) {
            if (!pool->receiver) return;
            const bool taken_by_job = !pool->slot->take().has_value();
            auto receiver = std::move(pool->receiver);
            pool->receiver.reset();
            if (taken_by_job && std::uncaught_exceptions() == 0) (void)wait_outcome(*receiver, pool->job).take();
            return;
        }
        auto& thread = std::get<ThreadTask>(state_);
        if (thread.cell && !thread.cell->abandon()) thread.scope->note_failure();
        thread.cell.reset();
    }

private:
    class TaskSlot {
    public:
        explicit TaskSlot(Work work) : work_(std::move(work)) {}
        // The work once; empty when someone took it before.
        std::optional<Work> take() {
            const std::lock_guard lock(mutex_);
            return std::exchange(work_, std::nullopt);
        }

    private:
        std::mutex mutex_;
        std::optional<Work> work_;
    };

    class ResultCell {
    public:
        // Hands back a failure nobody will see because the task was dropped.
        std::exception_ptr fill(TaskOutcome<Value> outcome) {
            {
                const std::lock_guard lock(mutex_);
                if (abandoned_) return outcome.failure;
                outcome_ = std::move(outcome);
            }
            filled_.notify_all();
            return nullptr;
        }
        TaskOutcome<Value> wait(platform::PoolScope* helping) {
            std::unique_lock lock(mutex_);
            while (helping != nullptr && !outcome_) {
                lock.unlock();
                helping->wait();
                lock.lock();
                filled_.wait_for(lock, task_wait_slice, [&] { return outcome_.has_value(); });
            }
            filled_.wait(lock, [&] { return outcome_.has_value(); });
            return std::move(*outcome_);
        }
        // False when the outcome already there is a failure, which is then the scope's.
        bool abandon() {
            const std::lock_guard lock(mutex_);
            abandoned_ = true;
            return !(outcome_ && outcome_->failure);
        }

    private:
        std::mutex mutex_;
        std::condition_variable filled_;
        std::optional<TaskOutcome<Value>> outcome_;
        bool abandoned_ = false;
    };

    struct PoolTask {
        std::shared_ptr<TaskSlot> slot;
        std::optional<platform::MessageReceiver<TaskOutcome<Value>>> receiver;
        platform::PoolJob job;
    };
    struct ThreadTask {
        std::shared_ptr<ResultCell> cell;
        platform::ThreadScope* scope;
    };

    void forget() noexcept {
        if (auto* pool = std::get_if<PoolTask>(&state_)) pool->receiver.reset();
        else std::get<ThreadTask>(state_).cell.reset();
    }

    explicit StackTask(PoolTask task) : state_(std::move(task)) {}
    explicit StackTask(ThreadTask task) : state_(std::move(task)) {}

    static Value join_pool(PoolTask& task) {
        if (!task.receiver) throw std::logic_error("a task is joined once");
        auto receiver = std::move(task.receiver);
        task.receiver.reset();
        // Not begun by any worker: run it here, and let a failure pass straight through.
        if (std::optional<Work> work = task.slot->take()) return (*work)();
        return wait_outcome(*receiver, task.job).take();
    }

    static TaskOutcome<Value> wait_outcome(platform::MessageReceiver<TaskOutcome<Value>>& receiver,
                                           platform::PoolJob& job) {
        // Pool work helps the pool while it waits; others look in short slices.
        if (platform::in_pool()) job.wait();
        std::optional<TaskOutcome<Value>> outcome;
        for (;;) {
            const auto slice = platform::in_pool() ? std::chrono::nanoseconds(0) : task_wait_slice;
            switch (receiver.receive_for(slice, outcome)) {
                case platform::MessageReceiver<TaskOutcome<Value>>::Outcome::message: return std::move(*outcome);
                case platform::MessageReceiver<TaskOutcome<Value>>::Outcome::closed:
                    throw std::logic_error("a started task always reports its outcome");
                case platform::MessageReceiver<TaskOutcome<Value>>::Outcome::timed_out: break;
            }
        }
    }

    static Value join_thread(ThreadTask& task, platform::PoolScope* helping) {
        if (!task.cell) throw std::logic_error("a task is joined once");
        auto cell = std::move(task.cell);
        task.cell.reset();
        return cell->wait(platform::in_pool() ? helping : nullptr).take();
    }

    std::variant<PoolTask, ThreadTask> state_;
};

}  // namespace vantu::stacking
