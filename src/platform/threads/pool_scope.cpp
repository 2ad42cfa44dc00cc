#include "platform/threads/pool_scope.hpp"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/threads/pool_work_mark.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::platform {

// One job in a task group of its own, so that waiting for it helps with other pool work
// without waiting for the rest of the scope.
class PoolArena {
public:
    tbb::task_arena arena{tbb::task_arena::attach()};
};

class PoolJobGroup {
public:
    explicit PoolJobGroup(std::shared_ptr<PoolArena> arena) : arena(std::move(arena)) {}

    // A thread outside the pool waits inside the scope's arena, so that it runs the job itself
    // when the pool has no other thread (capped at one worker).
    void wait() {
        if (in_pool()) group.wait();
        else arena->arena.execute([this] { group.wait(); });
    }

    const std::shared_ptr<PoolArena> arena;
    tbb::task_group group;
};

void PoolJob::wait() { group_->wait(); }

PoolScope::PoolScope() : arena_(std::make_shared<PoolArena>()) {}

PoolScope::~PoolScope() { wait(); }

PoolJob PoolScope::start(std::move_only_function<void() noexcept> job) {
    auto group = std::make_shared<PoolJobGroup>(arena_);
    // task_group copies its functor; the job itself may be move-only.
    auto shared_job = std::make_shared<std::move_only_function<void() noexcept>>(std::move(job));
    auto run = [&] {
        group->group.run([shared_job] {
            const PoolWorkMark mark;
            (*shared_job)();
        });
    };
    // A thread outside the pool would queue the job in an arena nobody of the scope helps in.
    if (in_pool()) run();
    else arena_->arena.execute(run);
    // Listed only once it holds the job: a wait() on another thread that took an empty group
    // would let it go at once, and this last handle would then drop a pending task_group.
    {
        const std::lock_guard lock(mutex_);
        groups_.push_back(group);
    }
    return PoolJob(std::move(group));
}

void PoolScope::wait() noexcept {
    for (;;) {
        std::vector<std::shared_ptr<PoolJobGroup>> groups;
        {
            const std::lock_guard lock(mutex_);
            if (groups_.empty()) return;
            groups.swap(groups_);
        }
        for (const auto& group : groups) group->wait();
    }
}

}  // namespace vantu::platform
