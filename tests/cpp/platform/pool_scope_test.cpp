#include "platform/threads/pool_scope.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/message_channel.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::platform {
namespace {

using namespace std::chrono_literals;

TEST(PoolWork, InPoolHoldsOnlyWhileRunningPoolWork) {
    EXPECT_FALSE(in_pool());
    std::atomic<int> outside = 0;
    parallel_for(1000, 1, [&](std::size_t, std::size_t) { outside += in_pool() ? 0 : 1; });
    EXPECT_EQ(outside, 0);
    EXPECT_FALSE(in_pool());  // TBB keeps its thread index on this thread by now
    bool inside = false;
    run_in_pool([&] { inside = in_pool(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(in_pool());
}

TEST(PoolWork, AScopeWaitsForEveryJobAndItsJobsRunAsPoolWork) {
    std::atomic<int> done = 0, marked = 0;
    {
        PoolScope scope;
        for (int i = 0; i < 50; ++i)
            scope.start([&]() noexcept {
                marked += in_pool() ? 1 : 0;
                ++done;
            });
    }
    EXPECT_EQ(done, 50);
    EXPECT_EQ(marked, 50);
}

// The owner waits over and over while a thread outside the pool starts jobs and drops their
// handles, as a consumer thread feeding the scope does: each job runs, none is lost.
TEST(PoolWork, JobsStartedFromOutsideWhileTheOwnerWaitsAllRun) {
    constexpr int jobs = 2000;
    std::atomic<int> done = 0;
    run_in_pool([&] {
        PoolScope scope;
        std::atomic<bool> all_started = false;
        std::jthread starter([&] {
            for (int i = 0; i < jobs; ++i) scope.start([&]() noexcept { ++done; });
            all_started = true;
        });
        while (!all_started) scope.wait();
        starter.join();
        scope.wait();
    });
    EXPECT_EQ(done, jobs);
}

// Capped at one worker, the pool has no thread of its own: a job awaited from outside the
// pool must be run by the waiting thread.
TEST(PoolWork, AJobAwaitedFromOutsideThePoolRunsOnOneWorker) {
    limit_workers_for_tests(1);
    std::atomic<int> done = 0;
    {
        PoolScope scope;
        PoolJob job = scope.start([&]() noexcept { ++done; });
        job.wait();
        EXPECT_EQ(done, 1);
        scope.start([&]() noexcept { ++done; });
    }
    limit_workers_for_tests(0);
    EXPECT_EQ(done, 2);
}

TEST(MessageChannel, ABoundedSendWaitsForRoom) {
    auto [sender, receiver] = make_message_channel<int>(1);
    std::atomic<int> sent = 0;
    std::jthread producer([&, sender = std::move(sender)]() mutable {
        for (int i = 0; i < 3; ++i) {
            sender.send(i);
            ++sent;
        }
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(sent.load(), 2);  // one in the channel, the next waiting for room
    std::optional<int> message;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(receiver.receive(message), MessageReceiver<int>::Outcome::message);
        EXPECT_EQ(*message, i);
        message.reset();
    }
    EXPECT_EQ(receiver.receive(message), MessageReceiver<int>::Outcome::closed);
}

TEST(MessageChannel, ATimedReceiveTellsSilenceFromClosing) {
    auto [sender, receiver] = make_message_channel<int>(1);
    std::optional<int> message;
    EXPECT_EQ(receiver.receive_for(200us, message), MessageReceiver<int>::Outcome::timed_out);
    EXPECT_EQ(receiver.receive_for(0ns, message), MessageReceiver<int>::Outcome::timed_out);
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.receive_for(200us, message), MessageReceiver<int>::Outcome::closed);
}

}  // namespace
}  // namespace vantu::platform

