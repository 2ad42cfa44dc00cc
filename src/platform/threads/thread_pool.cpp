/*
 * Puts the process's parallel loops on oneTBB and tracks, per thread, whether pool work is
 * running. Chunks handed to oneTBB hold a mark that raises a thread-local depth, which in_pool()
 * reads. Exceptions leave through oneTBB, which rethrows them on the waiting caller.
 */
#include "platform/threads/thread_pool.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/threads/pool_work_mark.hpp"

namespace vantu::platform {
namespace {

// A depth and not a flag, because pool work nests: a loop chunk run inside run_in_pool goes from 1
// to 2 and back to 1, still in the pool.
thread_local unsigned pool_work_depth = 0;

}  // namespace

PoolWorkMark::PoolWorkMark() { ++pool_work_depth; }
PoolWorkMark::~PoolWorkMark() { --pool_work_depth; }

bool in_pool() { return pool_work_depth != 0; }

void run_in_pool(FunctionRef<void()> work) {
    static tbb::task_arena arena;
    arena.execute([&] {
        const PoolWorkMark mark;
        work();
    });
}

void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t begin, std::size_t end)> body) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    // A range that fits in one grain runs directly on the caller, sparing the cost of scheduling.
    if (count <= grain) {
        body(0, count);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const PoolWorkMark mark;
                          body(range.begin(), range.end());
                      });
}

void run_side_by_side(FunctionRef<void()> first, FunctionRef<void()> second) {
    parallel_for(2, 1, [&](std::size_t begin, std::size_t end) {
        // The loop covers both splits: [0,1) and [1,2) apart, or [0,2) as one chunk that runs both
        // in order.
        for (std::size_t task = begin; task < end; ++task) {
            if (task == 0) first();
            else second();
        }
    });
}

bool parallel_search(std::size_t count, FunctionRef<bool(std::size_t index)> body) {
    std::atomic<bool> found{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const PoolWorkMark mark;
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              // Relaxed order is enough, since the flag only saves work; calls
                              // already running still finish, and the final load comes after the
                              // loop has joined.
                              if (found.load(std::memory_order_relaxed)) return;
                              if (body(i)) found.store(true, std::memory_order_relaxed);
                          }
                      });
    return found.load();
}

std::size_t worker_count() {
    const auto allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const auto arena = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    // The tighter limit wins: a cap of 4 in an arena of 16 gives 4.
    const std::size_t workers = allowed < arena ? allowed : arena;
    return workers == 0 ? 1 : workers;
}

void limit_workers_for_tests(std::size_t workers) {
    static std::mutex mutex;
    static std::unique_ptr<tbb::global_control> control;
    std::lock_guard lock(mutex);
    // Destroying the old control is what lifts the cap when `workers` is 0.
    control.reset();
    if (workers != 0)
        control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, workers);
}

}  // namespace vantu::platform
