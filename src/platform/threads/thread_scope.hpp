#pragma once

// Scoped threads: no thread outlives the scope that started it.
// run_thread_scope runs n pieces of work at once, one std::jthread each, and waits for all of
// them. They share one stop flag: any piece may raise it, and so may the calling thread's
// poll, which is asked while it waits (the caller's own cancel, e.g. Python's signals, acts
// only on that thread). ThreadScope starts threads one by one and waits for all at its close.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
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

// Threads started one at a time and waited for together. A thread may be forgotten by its
// starter; the scope still waits for it. Only the owning thread starts threads and closes.
class ThreadScope {
public:
    ThreadScope() = default;
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    // Waits for every thread; a failure that close() would report is lost here.
    ~ThreadScope() = default;

    // Runs `body()` on a new thread. An exception escaping it is kept for close(). Failing to
    // create the thread throws std::system_error.
    template <class Body>
    void spawn(Body body) {
        threads_.emplace_back([this, body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
                note_failure();
            }
        });
    }

    // Marks the scope as having lost a thread to a failure that nobody else reports.
    void note_failure() { failed_.store(true, std::memory_order_relaxed); }

    // Waits for every thread started so far; throws the internal failure "a scoped thread
    // panicked" when one of them failed.
    void close() {
        threads_.clear();  // each jthread joins as it goes
        if (failed_.exchange(false)) throw std::logic_error("a scoped thread panicked");
    }

private:
    std::atomic<bool> failed_ = false;
    std::vector<std::jthread> threads_;  // last, so it joins before the flag goes
};

}  // namespace vantu::platform
