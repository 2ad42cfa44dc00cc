#pragma once

// The one process-wide work-stealing pool (oneTBB). A caller that is itself a pool worker
// runs other pool work while it waits. Callers must not let results depend on how the range
// is split: collect by index and reduce in a fixed order.

#include <cstddef>
#include <vector>

#include "platform/function_ref.hpp"

namespace vantu::platform {

// Calls body(begin, end) on disjoint subranges covering [0, count), each at least `grain`
// long except the last. Exceptions thrown by body propagate to the caller.
void parallel_for(std::size_t count, std::size_t grain,
                  FunctionRef<void(std::size_t begin, std::size_t end)> body);

// Calls body(i) for every i in [0, count); stops handing out new indices once body returns
// true for some index. Returns whether any call returned true.
bool parallel_search(std::size_t count, FunctionRef<bool(std::size_t index)> body);

// results[i] = body(i) for every i in [0, count), in index order however the range is split.
template <class Result, class Body>
std::vector<Result> parallel_map(std::size_t count, std::size_t grain, Body&& body) {
    std::vector<Result> results(count);
    parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) results[i] = body(i);
    });
    return results;
}

// Runs `first` and `second` side by side on the pool (one after the other on one worker).
// Exceptions propagate.
void run_side_by_side(FunctionRef<void()> first, FunctionRef<void()> second);

// True while this thread runs pool work: a chunk of parallel_for or parallel_search, a job of
// a PoolScope, or the work of run_in_pool.
bool in_pool();

// Runs `work` as pool work inside the process-wide arena while the caller waits; the caller's
// thread takes part. Exceptions of `work` propagate.
void run_in_pool(FunctionRef<void()> work);

// The number of workers the pool runs with now (at least 1).
std::size_t worker_count();

// Test hook: caps the pool at `workers` threads until called again (0 lifts the cap).
void limit_workers_for_tests(std::size_t workers);

}  // namespace vantu::platform
