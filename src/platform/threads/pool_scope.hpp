#pragma once

// Jobs handed to the global pool one at a time, each awaited on its own or all together when
// the scope closes. A job started on a pool worker goes to that worker's own queue, any other
// to the pool's shared queue. Waiting on a pool worker runs other pool work meanwhile.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vantu::platform {

class PoolJobGroup;
class PoolArena;

// Waits for one job of a scope.
class PoolJob {
public:
    explicit PoolJob(std::shared_ptr<PoolJobGroup> group) : group_(std::move(group)) {}
    // Returns once the job has run; runs other pool work meanwhile.
    void wait();

private:
    std::shared_ptr<PoolJobGroup> group_;
};

class PoolScope {
public:
    // Jobs go to the arena of the thread that opens the scope.
    PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
    ~PoolScope();

    // Hands `job` to the pool; it must not throw (jobs capture their own failures). Any thread
    // may start jobs (one outside the pool enters the scope's arena to do so); only the owner
    // waits for the scope.
    PoolJob start(std::move_only_function<void() noexcept> job);

    // Returns once every job started so far has run.
    void wait() noexcept;

private:
    std::shared_ptr<PoolArena> arena_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<PoolJobGroup>> groups_;
};

}  // namespace vantu::platform
