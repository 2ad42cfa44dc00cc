/*
 * Tracks readers and a single writer in one atomic integer: 0 is free, a positive number counts
 * shared borrows and -1 marks an exclusive one. Each take either claims the counter or returns a
 * runtime error, and the guard it returns gives the claim back when destroyed, so the counter must
 * outlive the guard.
 */
#pragma once

// Borrows of the mutable classes' values. A conflicting call fails at once; it never waits.

#include <atomic>
#include <cstdint>
#include <utility>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

inline constexpr std::intptr_t exclusively_borrowed = -1;

class SharedBorrow {
public:
    static PyResult<SharedBorrow> take(std::atomic<std::intptr_t>& counter) {
        std::intptr_t seen = counter.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the exclusive mark is tested again before each new
        // try. With 2 readers present, a success moves the counter from 2 to 3.
        do {
            if (seen == exclusively_borrowed) return py_error(ErrorKind::runtime, "Already mutably borrowed");
        } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire));
        return SharedBorrow(counter);
    }
    SharedBorrow(SharedBorrow&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    // A moved-from guard holds a null counter, so each claim is given back exactly once.
    ~SharedBorrow() {
        if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_release);
    }

private:
    explicit SharedBorrow(std::atomic<std::intptr_t>& counter) : counter_(&counter) {}
    std::atomic<std::intptr_t>* counter_;
};

class ExclusiveBorrow {
public:
    static PyResult<ExclusiveBorrow> take(std::atomic<std::intptr_t>& counter) {
        std::intptr_t expected = 0;
        if (!counter.compare_exchange_strong(expected, exclusively_borrowed, std::memory_order_acquire))
            return py_error(ErrorKind::runtime, "Already borrowed");
        return ExclusiveBorrow(counter);
    }
    ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
    ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
    ~ExclusiveBorrow() {
        if (counter_ != nullptr) counter_->store(0, std::memory_order_release);
    }

private:
    explicit ExclusiveBorrow(std::atomic<std::intptr_t>& counter) : counter_(&counter) {}
    std::atomic<std::intptr_t>* counter_;
};

}  // namespace vantu::python
