// Both allocations of a Buffer: 64-byte aligned, writable end to end, refused when the byte
// count overflows.
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "base/buffer.hpp"

namespace vantu::base {
namespace {

using Allocate = std::optional<Buffer<float>> (*)(std::size_t);

// The parameter is the allocating function itself, so both allocations face the same assertions.
class BufferAllocation : public ::testing::TestWithParam<Allocate> {};

TEST_P(BufferAllocation, AlignsAndRefusesOverflow) {
    // One float takes 4 bytes and 1000 take 4000, neither a multiple of 64, so alignment cannot
    // depend on a rounded request.
    for (std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
        auto buffer = GetParam()(count);
        ASSERT_TRUE(buffer);
        ASSERT_EQ(buffer->size(), count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 64, 0u) << count;
        std::memset(buffer->data(), 0x7f, count * sizeof(float));
    }
    auto empty = GetParam()(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // Four bytes for each of 2^63 - 1 floats would wrap to 2^64 - 4, so the overflow has to be
    // noticed from the count.
    EXPECT_FALSE(GetParam()(std::numeric_limits<std::size_t>::max() / 2));
}

INSTANTIATE_TEST_SUITE_P(Allocators, BufferAllocation,
                         ::testing::Values(&Buffer<float>::allocate, &Buffer<float>::allocate_faulted));

}  // namespace
}  // namespace vantu::base
