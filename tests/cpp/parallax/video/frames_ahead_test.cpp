#include "parallax/video/frames_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::parallax {
namespace {

// Frames told apart by their width, the frame index plus one; drawing is slowed a little so
// that it and the taking overlap, and records how far it ran ahead of the frame last taken.
struct Drawing {
    std::atomic<std::uint64_t> taken{0};
    std::atomic<std::uint64_t> most_ahead{0};
    std::mutex mutex;
    std::vector<std::uint64_t> drawn;
    std::uint64_t throwing = ~std::uint64_t{0};
    std::uint64_t slow = ~std::uint64_t{0};

    void operator()(std::uint64_t index, draw::RgbFrame& frame) {
        const std::uint64_t ahead = index - taken.load();
        std::uint64_t seen = most_ahead.load();
        while (seen < ahead && !most_ahead.compare_exchange_weak(seen, ahead)) {
        }
        {
            const std::lock_guard lock(mutex);
            drawn.push_back(index);
        }
        if (index == throwing) throw std::bad_alloc();
        std::this_thread::sleep_for(std::chrono::microseconds(index == slow ? 30000 : 200 + index % 3 * 300));
        frame.width = static_cast<std::uint32_t>(index + 1);
        frame.pixels.assign(16, static_cast<std::uint8_t>(index));
    }
};

TEST(FramesAhead, FramesComeInOrderUntouchedWhileHeld) {
    for (const DrawingAhead plan : {DrawingAhead{2, 1, 1}, DrawingAhead{4, 1, 3}, DrawingAhead{4, 3, 1},
                                    DrawingAhead{7, 5, 1}}) {
        Drawing drawing;
        {
            FramesAhead ahead(drawing, 40, plan);
            for (std::uint64_t i = 0; i < 40; ++i) {
                drawing.taken = i;
                const draw::RgbFrame& frame = ahead.take(i);
                ASSERT_EQ(frame.width, i + 1) << plan.depth << " " << plan.drawing_threads;
                // The drawing goes on meanwhile; the frame held must stay as it was.
                std::this_thread::sleep_for(std::chrono::microseconds(i % 4 == 0 ? 2000 : 0));
                ASSERT_EQ(frame.width, i + 1);
                ASSERT_EQ(frame.pixels, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)));
            }
        }
        std::vector<std::uint64_t> expected(40);
        for (std::uint64_t i = 0; i < 40; ++i) expected[i] = i;
        std::sort(drawing.drawn.begin(), drawing.drawn.end());
        EXPECT_EQ(drawing.drawn, expected);  // each frame once
        EXPECT_LT(drawing.most_ahead.load(), plan.depth);
    }
}

TEST(FramesAhead, NothingIsDrawnBeforeTheFirstTakeAndAFailureComesWithItsFrame) {
    Drawing drawing;
    drawing.throwing = 5;
    FramesAhead ahead(drawing, 20, {4, 1, 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        const std::lock_guard lock(drawing.mutex);
        EXPECT_TRUE(drawing.drawn.empty());
    }
    for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(ahead.take(i).width, i + 1);
    EXPECT_THROW((void)ahead.take(5), std::bad_alloc);
    // The failure ended the drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::lock_guard lock(drawing.mutex);
    EXPECT_EQ(drawing.drawn, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(FramesAhead, FramesBeforeAFailureStillComeWhenItEndsTheirDrawingFirst) {
    // Frame 3 is still being drawn when frame 4 fails on another thread.
    Drawing drawing;
    drawing.slow = 3;
    drawing.throwing = 4;
    FramesAhead ahead(drawing, 20, {5, 4, 1});
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(ahead.take(i).width, i + 1);
    EXPECT_THROW((void)ahead.take(4), std::bad_alloc);
}

TEST(FramesAhead, DroppedWithFramesInFlight) {
    Drawing drawing;
    {
        FramesAhead ahead(drawing, 1000, {4, 3, 1});
        EXPECT_EQ(ahead.take(0).width, 1u);
    }
    EXPECT_LE(drawing.drawn.size(), 4u);
}

}  // namespace
}  // namespace vantu::parallax
