#include <gtest/gtest.h>

#include "platform/memory.hpp"

namespace vantu::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ScopedBlockReuse, HandsTheLastFreedLargeBlockToTheNextAllocationOfItsSize) {
    const ScopedBlockReuse reuse;
    void* first = allocate_buffer_memory(48 * kMiB);
    ASSERT_NE(first, nullptr);
    free_buffer_memory(first);
    void* second = allocate_buffer_memory(48 * kMiB - 100);
    EXPECT_EQ(second, first);
    free_buffer_memory(second);
}

TEST(ScopedBlockReuse, KeepsNoBlockForAllocationsTooLargeOrFarSmaller) {
    const ScopedBlockReuse reuse;
    void* kept = allocate_buffer_memory(32 * kMiB);
    ASSERT_NE(kept, nullptr);
    free_buffer_memory(kept);
    void* smaller = allocate_buffer_memory(8 * kMiB);
    void* larger = allocate_buffer_memory(64 * kMiB);
    EXPECT_NE(smaller, kept);
    EXPECT_NE(larger, kept);
    static_cast<char*>(larger)[64 * kMiB - 1] = 1;  // the whole block is there to write
    free_buffer_memory(smaller);
    free_buffer_memory(larger);
}

TEST(ScopedBlockReuse, NestedScopesKeepTheBlockUntilTheOutermostEnds) {
    const ScopedBlockReuse outer;
    void* first = allocate_buffer_memory(16 * kMiB);
    {
        const ScopedBlockReuse inner;
        free_buffer_memory(first);
    }
    EXPECT_EQ(allocate_buffer_memory(16 * kMiB), first);
    free_buffer_memory(first);
}

}  // namespace
}  // namespace vantu::platform
