// The drizzle worker of the whole-frame passes: jobs in the order sent, the accumulator handed
// back, a failed job stopping the worker, which error the stage reports, and the bound of
// three live jobs; on its own thread and with jobs on the pool.
#include "stacking/replay/drizzle_worker.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// Two by two pixels and one channel give flux four samples, the count that the order test expects
// back from finish().
DrizzleAccumulator small_accumulator() { return *new_drizzle_accumulator(2, 2, 1, {}); }

// Appends its digit to flux[0], so the order of the jobs shows in the sum.
DrizzleJob digit_job(int digit) {
    // digit is captured by value because the job can run after the sender's loop variable has
    // moved on. With flux[0] at 31, digit 4 gives 31 * 10 + 4 = 314.
    return [digit](DrizzleAccumulator& accumulator) -> std::expected<void, StackError> {
        accumulator.flux[0] = accumulator.flux[0] * 10 + static_cast<float>(digit);
        return {};
    };
}

// The job keeps only the pointer, so text must outlive it; the tests pass string literals.
DrizzleJob failing_job(const char* text) {
    return [text](DrizzleAccumulator&) -> std::expected<void, StackError> {
        return std::unexpected(StackError::stacking(text));
    };
}

// A one-pixel integration that succeeded. The join tests need only its success, not its pixels.
std::expected<BatchIntegration, StackError> integration_result() {
    return BatchIntegration{*new_stack_image(1, 1, 1, samples_of({1.0f})),
                            *new_stack_image(1, 1, 1, samples_of({0.0f})),
                            base::filled_buffer(1, std::uint32_t{1}), base::filled_buffer(1, std::uint32_t{0}),
                            1, 0, {}, {}};
}

class DrizzleWorkerRuns : public ::testing::TestWithParam<bool> {
protected:
    // Runs the same body against a worker without a pool (parameter false) or with one (true). The
    // body runs on the thread that owns the worker. In both branches the worker is destroyed
    // before threads.close(), so nothing is still using the scope when it closes.
    template <class Body>
    void run(Body body) {
        platform::ThreadScope threads;
        if (!GetParam()) {
            DrizzleWorker worker(small_accumulator(), nullptr, threads);
            body(worker);
        } else {
            // The limit is set by a free function and not tied to this block, so the call with 0
            // below has to follow once the pool run is over.
            platform::limit_workers_for_tests(4);
            platform::run_in_pool([&] {
                platform::PoolScope pool;
                // Declared after the pool scope it points to, so it is destroyed first.
                DrizzleWorker worker(small_accumulator(), &pool, threads);
                body(worker);
            });
            platform::limit_workers_for_tests(0);
        }
        threads.close();
    }
};

TEST_P(DrizzleWorkerRuns, DrizzlesTheJobsInTheOrderSent) {
    run([](DrizzleWorker& worker) {
        // flux[0] goes through 3, 31, 314, 3141 and 31415. A float holds each of these exactly, so
        // the comparison below needs no tolerance.
        for (int digit : {3, 1, 4, 1, 5}) ASSERT_TRUE(worker.send(digit_job(digit)));
        auto accumulator = worker.finish();
        ASSERT_TRUE(accumulator);
        EXPECT_EQ(accumulator->flux[0], 31415.0f);
        EXPECT_EQ(accumulator->flux.size(), 4u);
    });
}

TEST_P(DrizzleWorkerRuns, AFailureOnTheLastFrameFailsTheStageAfterEveryPass) {
    run([](DrizzleWorker& worker) {
        ASSERT_TRUE(worker.send(digit_job(1)));
        // send() reports only that the job was handed over, so it succeeds even for a job that
        // will fail. The failure comes out of finish(), and the join reports it although the
        // integration itself succeeded.
        ASSERT_TRUE(worker.send(failing_job("drizzle frame does not match the integration's shape")));
        auto joined = join_drizzled_integration(integration_result(), worker.finish());
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error().display(), "stacking error: drizzle frame does not match the integration's shape");
    });
}

TEST_P(DrizzleWorkerRuns, AStoppedWorkerRefusesLaterJobsAndItsErrorWins) {
    run([](DrizzleWorker& worker) {
        ASSERT_TRUE(worker.send(failing_job("frame 0 failed")));
        std::expected<void, StackError> sent;
        // The worker fails in its own time, so how many sends still get through is not fixed. sent
        // starts out as a success, and the loop ends at the first refusal; the bound of 1000 keeps
        // a worker that never refuses from hanging the test.
        for (int k = 0; k < 1000 && sent; ++k) sent = worker.send(digit_job(1));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().display(), "stacking error: the drizzle stopped early");
        // the passes end with the hand-off's error, yet the worker's own one is reported
        auto joined = join_drizzled_integration(std::unexpected(sent.error()), worker.finish());
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error().display(), "stacking error: frame 0 failed");
    });
}

TEST_P(DrizzleWorkerRuns, AnIntegrationErrorAfterJobsWereSentIsTheStagesError) {
    run([](DrizzleWorker& worker) {
        ASSERT_TRUE(worker.send(digit_job(1)));
        ASSERT_TRUE(worker.send(digit_job(2)));
        // Both jobs succeed, so finish() returns an accumulator and the integration's error is the
        // only one left to report.
        auto joined = join_drizzled_integration(
            std::unexpected(StackError::stacking("registered frame 1 changed between batch passes")), worker.finish());
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error().display(), "stacking error: registered frame 1 changed between batch passes");
        EXPECT_TRUE(join_drizzled_integration(integration_result(), small_accumulator()));
    });
}

// Counts live jobs; the first job holds the worker until the sender is blocked on a third.
struct JobCensus {
    // Guards live and most while jobs are being made and destroyed on different threads.
    std::mutex lock;
    std::condition_variable changed;
    int live = 0, most = 0;

    // Counts as one live job for as long as it holds a census pointer. A move hands the pointer on
    // and leaves null behind, so moving a job from the sender to the worker changes no count;
    // without the null, the emptied source would count down as well. The declared move constructor
    // also rules out copies, which would not be counted.
    struct Member {
        JobCensus* census;
        explicit Member(JobCensus* c) : census(c) { census->add(1); }
        Member(Member&& other) noexcept : census(std::exchange(other.census, nullptr)) {}
        ~Member() {
            if (census) census->add(-1);
        }
    };

    void add(int change) {
        {
            const std::lock_guard guard(lock);
            live += change;
            most = std::max(most, live);
        }
        // Notified after the guard is released, so a woken waiter does not run straight into a
        // held lock.
        changed.notify_all();
    }
    void wait_for(int count) {
        std::unique_lock guard(lock);
        // The count is tested before sleeping, so a change made before the wait began is not
        // missed.
        changed.wait(guard, [&] { return live >= count; });
    }
};

TEST_P(DrizzleWorkerRuns, AtMostThreeJobsExist) {
    JobCensus census;
    run([&](DrizzleWorker& worker) {
        for (int k = 0; k < 8; ++k) {
            // Counted before send() is called, so a job that is blocked on its way in is part of
            // the census. The capture below empties this member, and its destructor at the end of
            // the round then counts nothing.
            JobCensus::Member member(&census);
            ASSERT_TRUE(worker.send([member = std::move(member), k, &census](DrizzleAccumulator&) mutable
                                        -> std::expected<void, StackError> {
                // Job 0 stays in hand, job 1 waits, and making job 2 brings live to 3 and releases
                // job 0. If send() let job 2 go while job 0 was held, job 3 could be counted too
                // and most could reach 4.
                if (k == 0) census.wait_for(3);  // one in hand, one waiting, one being sent
                return {};
            }));
        }
        EXPECT_TRUE(worker.finish());
    });
    // Read without the lock, since run() has closed the threads by now. live is back at 0 only if
    // every job was destroyed, including its captures.
    EXPECT_EQ(census.most, 3);
    EXPECT_EQ(census.live, 0);
}

INSTANTIATE_TEST_SUITE_P(OnItsThreadAndOnThePool, DrizzleWorkerRuns, ::testing::Bool());

}  // namespace
}  // namespace vantu::stacking
