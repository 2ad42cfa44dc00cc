#pragma once

// A share of the process-wide pool: the parallel loops of work run through it use at most a
// given number of threads at a time, the calling thread included. For work that shares the
// machine with another process's busy threads, which a burst over every core would stall.

#include <cstddef>
#include <memory>

#include "platform/function_ref.hpp"

namespace vantu::platform {

class PoolShareArena;

class PoolShare {
public:
    // At least one thread; more than the pool has gives the whole pool.
    explicit PoolShare(std::size_t threads);
    ~PoolShare();
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;

    // Runs `work` while the caller waits; its thread takes part. Exceptions propagate.
    void run(FunctionRef<void()> work);

private:
    std::unique_ptr<PoolShareArena> arena_;
};

}  // namespace vantu::platform
