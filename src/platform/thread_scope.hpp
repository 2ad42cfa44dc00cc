#pragma once

// Runs n pieces of work at once, one std::jthread each, and waits for all of them. They share
// one stop flag: any piece may raise it, and so may the calling thread's poll, which is asked
// while it waits (the caller's own cancel, e.g. Python's signals, acts only on that thread).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace vantu::platform {

inline constexpr auto thread_scope_poll_interval = std::chrono::milliseconds(50);

// `work(index, stop)` for every index below `count`; results by index. `poll()` returning true
// raises the flag. The first exception of a piece is rethrown once every piece has ended.
template <class Work, class Poll>
auto run_thread_scope(std::size_t count, Work work, Poll poll)
    -> std::vector<std::invoke_result_t<Work&, std::size_t, std::stop_source>> {
    using Result = std::invoke_result_t<Work&, std::size_t, std::stop_source>;
    std::vector<std::optional<Result>> slots(count);
    std::vector<std::exception_ptr> failures(count);
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = count;
    {
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                try {
                    slots[i].emplace(work(i, stop));
                } catch (...) {
                    failures[i] = std::current_exception();
                    stop.request_stop();
                }
                const std::lock_guard lock(mutex);
                if (--running == 0) finished.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, thread_scope_poll_interval, [&] { return running == 0; })) {
            lock.unlock();
            if (!stop.stop_requested() && poll()) stop.request_stop();
            lock.lock();
        }
    }  // the jthreads join here; each has already finished its work
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    std::vector<Result> results;
    results.reserve(count);
    for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace vantu::platform
