/*
 * Checks that large buffers are kept when freed and handed out again. The tests compare addresses
 * to see a block reused and read kept_buffer_bytes to see what is held, including the limits on
 * the number of blocks and their total size. The kept blocks are shared by the whole process, so
 * earlier tests can affect the count. The last test has eight threads allocate and free at once to
 * show that no block is given to two of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/memory/memory.hpp"

namespace vantu::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Each test uses sizes of its own, so blocks kept by another test do not fit its requests.

TEST(BufferBlockReuse, HandsAFreedLargeBlockToTheNextAllocationItFits) {
    void* first = allocate_buffer_memory(48 * kMiB);
    ASSERT_NE(first, nullptr);
    free_buffer_memory(first);
    // A request 100 bytes smaller still fits the kept block. The faulted allocation below draws on
    // the same kept blocks.
    void* second = allocate_buffer_memory(48 * kMiB - 100);
    EXPECT_EQ(second, first);
    free_buffer_memory(second);
    void* faulted = allocate_faulted_buffer_memory(47 * kMiB);
    EXPECT_EQ(faulted, first);
    free_buffer_memory(faulted);
}

TEST(BufferBlockReuse, AnAllocationNothingFitsReleasesEveryKeptBlockFirst) {
    void* kept = allocate_buffer_memory(24 * kMiB);
    void* smaller = allocate_buffer_memory(6 * kMiB);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(smaller, nullptr);
    free_buffer_memory(kept);
    free_buffer_memory(smaller);
    // A lower bound, since blocks can be larger than their requests and other tests may have left
    // some of their own.
    EXPECT_GE(kept_buffer_bytes(), 30 * kMiB);
    // Larger than either kept block.
    void* larger = allocate_buffer_memory(96 * kMiB);
    EXPECT_EQ(kept_buffer_bytes(), 0u);
    free_buffer_memory(larger);
}

TEST(BufferBlockReuse, SmallBlocksAreNotKept) {
    const std::size_t before = kept_buffer_bytes();
    // 3 MiB is still too small to be kept, so freeing it must leave the count as it was.
    free_buffer_memory(allocate_buffer_memory(3 * kMiB));
    free_buffer_memory(allocate_buffer_memory(100));
    EXPECT_EQ(kept_buffer_bytes(), before);
}

TEST(BufferBlockReuse, KeepsAHandfulOfBlocksWithinAByteCap) {
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) blocks.push_back(allocate_buffer_memory(5 * kMiB));
    for (void* block : blocks) free_buffer_memory(block);
    // Twelve at most, each at most its request plus the huge-page alignment.
    EXPECT_LE(kept_buffer_bytes(), 12 * (7 * kMiB + 4096));
    // These pointers are freed already; without this the next loop would free them a second time.
    blocks.clear();
    // Never touched, so these cost address space only.
    for (int i = 0; i < 6; ++i) blocks.push_back(allocate_buffer_memory(300 * kMiB));
    // Six blocks of 300 MiB come to 1800 MiB, so at most three fit under the 1 GiB cap.
    for (void* block : blocks) free_buffer_memory(block);
    EXPECT_LE(kept_buffer_bytes(), std::size_t{1} << 30);
    // This block is larger than the whole cap, so it cannot be kept even when nothing else is.
    free_buffer_memory(allocate_buffer_memory(std::size_t{3} << 30));
    EXPECT_LE(kept_buffer_bytes(), std::size_t{1} << 30);
}

TEST(BufferBlockReuse, ThreadsAllocatingAndFreeingTogetherNeverShareABlock) {
    std::vector<std::thread> threads;
    // One slot per thread, written only by that thread and read after the joins, so no lock is
    // needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 200; ++round) {
                // Sizes run from 4 to 16 MiB and shift with thread and round, so threads often ask
                // for blocks that others have just freed.
                const std::size_t bytes = (4 + static_cast<std::size_t>((t * 7 + round) % 13)) * kMiB;
                auto* block = static_cast<unsigned char*>(allocate_buffer_memory(bytes));
                if (block == nullptr) {
                    ++failures[t];
                    continue;
                }
                // In the same round the eight tags differ, as t * 31 reaches at most 217 and stays
                // below 256.
                const auto tag = static_cast<unsigned char>(t * 31 + round);
                block[0] = tag;
                block[bytes - 1] = tag;
                // Gives other threads time to write. If one held the same block, its tag would
                // replace this one and the check below would count a failure.
                std::this_thread::yield();
                if (block[0] != tag || block[bytes - 1] != tag) ++failures[t];
                free_buffer_memory(block);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_LE(kept_buffer_bytes(), std::size_t{1} << 30);
}

}  // namespace
}  // namespace vantu::platform
