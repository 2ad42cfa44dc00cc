#pragma once

// Work that must stop on a poll only the calling thread can answer (Python runs its signal
// handlers on its main thread only) while the work computes on pool threads and the calling
// thread may be left waiting: the work runs on a scoped thread of its own, the calling thread
// asks `cancel` every 50 ms while it waits, and the poll handed to the work says stop from the
// first true answer on. The work asks that poll at its coarse points, from any thread. Work
// whose polls all come on the calling thread needs none of this: it asks `cancel` itself.

#include <cstddef>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/progress.hpp"
#include "base/stop_flag_poll.hpp"
#include "platform/threads/thread_scope.hpp"

namespace vantu::base {

// `work(CancelPoll&)`'s result; its exception propagates.
template <class Work>
std::invoke_result_t<Work&, CancelPoll&> run_polled_by_caller(CancelPoll& cancel, Work&& work) {
    auto results = platform::run_thread_scope(
        1,
        [&work](std::size_t, std::stop_source stop) {
            StopFlagPoll flag(stop.get_token());
            return work(static_cast<CancelPoll&>(flag));
        },
        [&cancel] { return cancel.should_stop(); });
    return std::move(results.front());
}

}  // namespace vantu::base
