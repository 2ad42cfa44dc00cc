/*
 * Runs several pieces of work at once through run_thread_scope() and checks how they end. The
 * pieces share one stop flag, which can be raised by a piece, by the caller's poll function or by
 * an exception. Pieces that spin until the flag is up would hang the test if it failed to reach
 * them. The call returns or throws after all pieces have ended, with results in index order.
 */
#include "platform/threads/thread_scope.hpp"

#include <atomic>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

TEST(ThreadScope, AllRunTogetherAndResultsComeByIndex) {
    std::latch together(4);  // deadlocks unless all four run at once
    const auto results = run_thread_scope(
        4,
        [&](std::size_t index, std::stop_source) {
            together.arrive_and_wait();
            return index * 10;
        },
        [] { return false; });
    EXPECT_EQ(results, (std::vector<std::size_t>{0, 10, 20, 30}));
}

TEST(ThreadScope, OnePieceStopsItsSiblingsAndAllAreWaitedFor) {
    std::atomic<int> ended = 0;
    const auto results = run_thread_scope(
        3,
        [&](std::size_t index, std::stop_source stop) {
            // Piece 1 raises the flag for all three; the others leave their loop because of it.
            if (index == 1) stop.request_stop();
            while (!stop.stop_requested()) std::this_thread::yield();
            ++ended;
            return index == 1;
        },
        [] { return false; });
    // A plain check is enough, since the call has waited for all pieces.
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(results, (std::vector<bool>{false, true, false}));
}

TEST(ThreadScope, TheCallersPollRaisesTheFlag) {
    std::atomic<int> polls = 0;
    const auto results = run_thread_scope(
        2,
        [](std::size_t, std::stop_source stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            return 1;
        },
        [&] { return ++polls == 3; });
    // Exactly three: the poll is not called again once it has returned true.
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(results, (std::vector<int>{1, 1}));
}

TEST(ThreadScope, AnExceptionIsRethrownAfterEveryPieceEnded) {
    std::atomic<bool> sibling_ended = false;
    EXPECT_THROW(run_thread_scope(
                     2,
                     [&](std::size_t index, std::stop_source stop) {
                         // The throw itself must raise the flag, since nothing else would let
                         // piece 1 out of its loop.
                         if (index == 0) throw std::runtime_error("broke");
                         while (!stop.stop_requested()) std::this_thread::yield();
                         sibling_ended = true;
                         return 0;
                     },
                     [] { return false; }),
                 std::runtime_error);
    // Piece 1 sets this after leaving its loop, so it proves that the exception was held back
    // until then.
    EXPECT_TRUE(sibling_ended);
}

TEST(ThreadScope, NoWorkIsAnEmptyResult) {
    // With no pieces the result is empty, even with a poll that asks to stop at once.
    EXPECT_TRUE(run_thread_scope(0, [](std::size_t, std::stop_source) { return 0; }, [] { return true; }).empty());
}

}  // namespace
}  // namespace vantu::platform
