/*
 * Tests tasks that run either on the shared pool or on threads of their own and hand one result,
 * or one exception, to whoever joins them. A pool task waits in a slot that a worker or the joiner
 * may empty, whichever comes first, so a join makes progress even on a single thread. Pool and
 * thread scopes bound the lifetime of the jobs and are declared before the tasks that use them.
 * The later tests build on this: read-ahead joins a queue in order, and a consumer folds channel
 * items into a state.
 */
#include "stacking/tasks/stack_task.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "stacking/tasks/drizzle_read_ahead.hpp"
#include "stacking/tasks/prefetch_files.hpp"
#include "stacking/tasks/run_items_in_pool.hpp"
#include "watchdog.hpp"

namespace vantu::stacking {
namespace {

using namespace std::chrono_literals;
using testing::Watchdog;

// Each test runs with the pool capped at 1 and at 4 threads.
class StackTaskTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { platform::limit_workers_for_tests(GetParam()); }
    // The limit outlives a test, so it is reset here and does not carry over into tests that set
    // none.
    void TearDown() override { platform::limit_workers_for_tests(0); }
    // A faulty join shows up as a hang rather than a wrong value, so the time is bounded.
    Watchdog watchdog{60s};
};

// Waits until `flag` is set; false when it is not within a few seconds (a pool with one
// thread never starts a job while its only thread spins).
bool await(const std::atomic<bool>& flag) {
    // 5000 sleeps of at least 1 ms give a worker five seconds or more to start.
    for (int i = 0; i < 5000 && !flag.load(); ++i) std::this_thread::sleep_for(1ms);
    return flag.load();
}

// A pool task that counts its runs and gives `value`.
StackTask<int> counting_task(std::atomic<int>& runs, int value, platform::PoolScope& scope) {
    // The counter is captured by reference and must outlive the scope, because the pool job can
    // run after the task was joined.
    return StackTask<int>::start_in_pool(
        [&runs, value] {
            ++runs;
            return value;
        },
        scope);
}

TEST_P(StackTaskTest, AJoinTakesBackWorkNoWorkerBegan) {
    std::atomic<int> runs = 0;
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        // Nothing else can run on a one-thread pool, so the join finds the work in its slot.
        auto task = counting_task(runs, 7, scope);
        EXPECT_EQ(task.join(), 7);
        // The queued job may still be pending after the join. Waiting lets it find its slot empty,
        // and the count below shows that it did not run the work twice.
        scope.wait();
    });
    EXPECT_EQ(runs, 1);
}

TEST_P(StackTaskTest, AFailureOnAWorkerIsRaisedOnTheJoinerAndThePoolKeepsWorking) {
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        std::atomic<bool> begun = false;
        auto failing = StackTask<int>::start_in_pool(
            [&]() -> int {
                begun = true;
                throw std::runtime_error("broken frame");
            },
            scope);
        // With one thread the wait would only time out, since the joiner itself has to run the
        // work.
        if (GetParam() > 1) {
            ASSERT_TRUE(await(begun));  // a worker runs it, not the joiner
        }
        try {
            failing.join();
            // Reached only if join returned normally, which would mean the exception was
            // swallowed.
            ADD_FAILURE() << "the failure was lost";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "broken frame");
        }
        // A new task and a parallel loop follow the failure to show that no worker was lost to it.
        auto next = StackTask<int>::start_in_pool([] { return 5; }, scope);
        std::atomic<int> covered = 0;
        // Chunks may run at the same time, hence the atomic. Adding up their lengths gives 1000
        // only if no index is skipped or covered twice.
        platform::parallel_for(1000, 10, [&](std::size_t begin, std::size_t end) {
            covered += static_cast<int>(end - begin);
        });
        EXPECT_EQ(next.join(), 5);
        EXPECT_EQ(covered, 1000);
    });
}

TEST_P(StackTaskTest, NestedJoinsInsideAPoolJobFinish) {
    const int total = [&] {
        int result = 0;
        platform::run_in_pool([&] {
            platform::PoolScope outer_scope;
            auto outer = StackTask<int>::start_in_pool(
                [] {
                    platform::PoolScope inner_scope;
                    std::deque<StackTask<int>> inner;
                    // Eight tasks are started from within a pool job, and each runs a parallel
                    // loop of its own. With one thread, every level has to do the waiting work
                    // itself or the test would hang.
                    for (int i = 0; i < 8; ++i)
                        inner.push_back(StackTask<int>::start_in_pool(
                            [i] {
                                std::atomic<int> sum = 0;
                                platform::parallel_for(64, 4, [&](std::size_t begin, std::size_t end) {
                                    for (std::size_t k = begin; k < end; ++k) sum += static_cast<int>(k);
                                });
                                return sum + i;
                            },
                            inner_scope));
                    int sum = 0;
                    for (auto& task : inner) sum += task.join();
                    return sum;
                },
                outer_scope);
            result = outer.join();
        });
        return result;
    }();
    // Each inner task sums 0 to 63, which is 2016, and adds its own number; 0 to 7 add up to 28,
    // so the total is 16156.
    EXPECT_EQ(total, 8 * 2016 + 28);
}

TEST_P(StackTaskTest, JoinsInStartOrderWithSeveralInFlight) {
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        std::deque<StackTask<std::size_t>> in_flight;
        std::vector<std::size_t> joined;
        std::size_t next = 0;
        for (std::size_t p = 0; p < 40; ++p) {
            // Tops the window up to three tasks before each join. Joining only the front keeps
            // results in start order however the tasks finish, and once all 40 are started the
            // queue simply drains.
            while (next < 40 && in_flight.size() < 3) {
                const std::size_t index = next++;
                in_flight.push_back(StackTask<std::size_t>::start_in_pool([index] { return index * index; }, scope));
            }
            joined.push_back(in_flight.front().join());
            in_flight.pop_front();
        }
        for (std::size_t p = 0; p < 40; ++p) EXPECT_EQ(joined[p], p * p);
    });
}

TEST_P(StackTaskTest, AJoinedTaskCannotBeJoinedAgain) {
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        auto task = StackTask<int>::start_in_pool([] { return 1; }, scope);
        EXPECT_EQ(task.join(), 1);
        // The inner handler checks the message and rethrows, so that the outer macro can still
        // check the type.
        EXPECT_THROW(
            {
                try {
                    task.join();
                } catch (const std::logic_error& error) {
                    EXPECT_STREQ(error.what(), "a task is joined once");
                    throw;
                }
            },
            std::logic_error);
    });
    // The same rule holds for a task on its own thread, where there is no slot to take work back
    // from.
    platform::ThreadScope threads;
    auto task = StackTask<int>::start_on_thread([] { return 2; }, threads);
    EXPECT_EQ(task.join(), 2);
    EXPECT_THROW(task.join(), std::logic_error);
    threads.close();
}

TEST_P(StackTaskTest, ADroppedTaskNoWorkerBeganNeverRuns) {
    if (GetParam() != 1) GTEST_SKIP() << "only a one-thread pool keeps the job unbegun";
    std::atomic<int> runs = 0;
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        {
            auto task = counting_task(runs, 0, scope);
            // Nobody has begun the work, so abandoning it empties the slot and returns without
            // running it.
            task.abandon();
        }
        scope.wait();  // the job runs now and finds its slot empty
    });
    EXPECT_EQ(runs, 0);
}

TEST_P(StackTaskTest, DroppingARunningTaskWaitsForItAndRaisesItsFailure) {
    if (GetParam() == 1) GTEST_SKIP() << "needs a second thread to run the job";
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        std::atomic<bool> begun = false, release = false, finished = false;
        auto task = StackTask<int>::start_in_pool(
            [&]() -> int {
                begun = true;
                while (!release) std::this_thread::yield();
                finished = true;
                throw std::runtime_error("late failure");
            },
            scope);
        ASSERT_TRUE(await(begun));
        // Releases the job from a separate thread, because abandon blocks this one. The 20 ms make
        // it likely that abandon is already waiting by then. The thread is declared after the
        // flags, so it is joined before they go out of scope.
        std::jthread releaser([&] {
            std::this_thread::sleep_for(20ms);
            release = true;
        });
        EXPECT_THROW(task.abandon(), std::runtime_error);
        // Set just before the throw, so it proves that abandon waited for the job to end and did
        // not merely mark it as dropped.
        EXPECT_TRUE(finished);
    });
}

TEST_P(StackTaskTest, ThreadTasksDeliverValuesAndFailures) {
    platform::ThreadScope threads;
    auto good = StackTask<std::string>::start_on_thread([] { return std::string("band"); }, threads);
    auto bad = StackTask<int>::start_on_thread([]() -> int { throw std::runtime_error("reader broke"); }, threads);
    EXPECT_EQ(good.join(), "band");
    EXPECT_THROW(bad.join(), std::runtime_error);
    // The reader's failure was already delivered by its join, so the scope must not raise it a
    // second time.
    EXPECT_NO_THROW(threads.close());
}

TEST_P(StackTaskTest, AFailureOfAnUnjoinedThreadSurfacesWhenItsScopeCloses) {
    platform::ThreadScope threads;
    {
        // The task goes out of scope without a join. Nothing is thrown at that point; the failure
        // is kept for the scope to report.
        auto task = StackTask<int>::start_on_thread([]() -> int { throw std::runtime_error("unseen"); }, threads);
    }
    try {
        threads.close();
        ADD_FAILURE() << "the scope closed quietly";
    } catch (const std::logic_error& error) {
        // The scope raises its own error in place of the original, so the text "unseen" does not
        // reach the caller.
        EXPECT_STREQ(error.what(), "a scoped thread panicked");
    }
}

TEST_P(StackTaskTest, StartChoosesThePoolOnlyWithAPoolScope) {
    platform::ThreadScope threads;
    // A null pool scope means a separate thread. The task reports where it ran, which must be
    // outside the pool.
    auto on_thread = StackTask<bool>::start([] { return platform::in_pool(); }, nullptr, threads);
    EXPECT_FALSE(on_thread.join());
    platform::run_in_pool([&] {
        platform::PoolScope scope;
        auto in_pool = StackTask<bool>::start([] { return platform::in_pool(); }, &scope, threads);
        // Holds whether a worker or the joiner runs the task, as the joiner is itself on a pool
        // thread here.
        EXPECT_TRUE(in_pool.join());
    });
    threads.close();
}

TEST_P(StackTaskTest, DrizzleReadAheadHandsFramesOnInOrderAndStopsAtAnError) {
    using Frame = std::expected<int, StackError>;
    platform::ThreadScope threads;
    DrizzleReadAhead<int> sequence;
    // Three frames are expected, and the queue holds one task for each in frame order.
    sequence.end = 3;
    sequence.queue.emplace_back(StackTask<Frame>::start_on_thread([] { return Frame(10); }, threads));
    sequence.queue.emplace_back(StackTask<Frame>::start_on_thread(
        [] { return Frame(std::unexpected(StackError::stacking("frame 1 is gone"))); }, threads));
    sequence.queue.emplace_back(StackTask<Frame>::start_on_thread([] { return Frame(12); }, threads));
    EXPECT_EQ(join_drizzle_read_ahead(sequence), 10);
    // An error ends the sequence like a normal end does, with no value, so the caller has to look
    // at the error field to tell them apart.
    EXPECT_EQ(join_drizzle_read_ahead(sequence), std::nullopt);
    ASSERT_TRUE(sequence.error);
    EXPECT_EQ(sequence.error->display(), "stacking error: frame 1 is gone");
    // Frame 12 was read without trouble but comes after the error, so it is not handed on.
    EXPECT_EQ(join_drizzle_read_ahead(sequence), std::nullopt);

    DrizzleReadAhead<int> unfilled;
    unfilled.end = 1;
    // A frame is still due but no task was queued for it, which is a caller's mistake and not the
    // end of the sequence.
    EXPECT_THROW(join_drizzle_read_ahead(unfilled), std::logic_error);
    // Drops the third task, which was never joined, before its thread scope closes.
    sequence.queue.clear();
    threads.close();
}

// Gives a fixed answer to each poll, set by the test through `stop`.
struct CountingCancel final : base::CancelPoll {
    bool stop = false;
    bool should_stop() override { return stop; }
};

TEST_P(StackTaskTest, RunItemsAppliesEveryItemInArrivalOrder) {
    using Items = std::expected<std::vector<int>, StackError>;
    // Takes the state by value and returns it, so each item works on the result of the one before.
    // Order shows in the vector.
    auto append = [](std::vector<int> state, int item) -> Items {
        state.push_back(item);
        return state;
    };
    std::vector<int> expected;
    for (int i = 1; i <= 20; ++i) expected.push_back(i);
    for (const bool with_pool : {false, true}) {
        auto [sender, receiver] = platform::make_message_channel<int>(1);
        // The sender moves into the thread, so the channel closes when the feeder is done, and
        // that ends the consumer's loop. The feeder needs a thread of its own because the channel
        // is made with a size of 1 and 20 items are sent.
        std::jthread feeder([sender = std::move(sender)]() mutable {
            for (int i = 1; i <= 20; ++i) sender.send(i);
        });
        Items result;
        // The scope's owner is pool work that helps with the consumer's jobs while it joins.
        platform::run_in_pool([&] {
            platform::PoolScope scope;
            platform::ThreadScope threads;
            platform::PoolScope* pool = with_pool ? &scope : nullptr;
            auto consumer = StackTask<Items>::start_on_thread(
                [&] { return run_items_in_pool(receiver, std::vector<int>{}, nullptr, pool, append); }, threads);
            // Passing the pool lets the join run jobs the consumer submits, without which a
            // one-thread pool would have nobody to run them. In the round without a pool this is
            // null.
            result = consumer.join(pool);
            threads.close();
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, expected) << with_pool;
    }
}

TEST_P(StackTaskTest, RunItemsStopsOnCancelAndReturnsTheStateWhenTheChannelCloses) {
    // Stands in for the step that applies an item and fails the test if it is called at all.
    auto never = [](int, int) -> std::expected<int, StackError> {
        ADD_FAILURE() << "an item was drizzled";
        return 0;
    };
    {
        auto [sender, receiver] = platform::make_message_channel<int>(1);
        sender.send(1);
        CountingCancel cancel;
        cancel.stop = true;
        // An item is already waiting, so this shows that cancellation is checked before the item
        // is applied.
        const auto result = run_items_in_pool(receiver, 0, &cancel, nullptr, never);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "cancelled by the caller");
    }
    auto [sender, receiver] = platform::make_message_channel<int>(1);
    { auto closing = std::move(sender); }
    // The sender is gone and nothing was sent, so the initial state 41 comes back unchanged and
    // without an error.
    EXPECT_EQ(run_items_in_pool(receiver, 41, nullptr, nullptr, never), 41);
}

// One thread forces the joiner to do the work itself; four let workers race it for the same slot.
INSTANTIATE_TEST_SUITE_P(Pools, StackTaskTest, ::testing::Values(std::size_t{1}, std::size_t{4}));

TEST(PrefetchFiles, SkipsAMissingFileAndReadsTheNext) {
    // The process id keeps test runs that overlap from sharing a folder.
    const auto folder = std::filesystem::temp_directory_path() / ("vantu-prefetch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto readable = folder / "frame.fits";
    std::ofstream(readable) << std::string(3 << 20, 'x');
    // There is no result to check: the test passes if the missing file and the folder raise
    // nothing. The readable file is 3 MiB and stands between the two.
    prefetch_files({folder / "missing.fits", readable, folder});  // a folder fails its reads
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantu::stacking
