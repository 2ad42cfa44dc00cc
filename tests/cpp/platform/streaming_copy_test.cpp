/*
 * Copies short runs of floats between buffers at shifting offsets and compares the whole target
 * afterwards, bit by bit. Guard values around the copied range reveal a write too early or too
 * far.
 */
#include "platform/memory/streaming_copy.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

// Every length around the vector width at every alignment of source and target, with NaN,
// signed zeros and subnormals copied bit for bit and the samples around the target untouched.
TEST(StreamingCopy, CopiesEveryLengthAndAlignmentExactly) {
    // Values that an ordinary comparison gets wrong: NaN differs from itself and -0.0 equals 0.0,
    // hence the comparison of bits below.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0x1p-149f,
                              -std::numeric_limits<float>::infinity()};
    std::vector<float> source(80);
    // Each fifth sample is a special one: index 4 is NaN, 9 is -0.0, 14 the subnormal, 19 minus
    // infinity, and 24 NaN again.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = i % 5 == 4 ? specials[i / 5 % 4] : static_cast<float>(i) * 0.75f - 3.0f;
    constexpr float guard = 7.5f;
    for (std::size_t target_offset = 0; target_offset < 4; ++target_offset)
        for (std::size_t source_offset = 0; source_offset < 4; ++source_offset)
            for (std::size_t count = 0; count <= 41; ++count) {
                // Aligned to 16 bytes, so starting at 1 to 4 floats gives all four alignments. The
                // furthest end is 1 + 3 + 41 = 45, which leaves guards behind it.
                alignas(16) float target[64];
                std::fill(std::begin(target), std::end(target), guard);
                copy_floats_streaming(target + 1 + target_offset, source.data() + source_offset, count);
                for (std::size_t i = 0; i < std::size(target); ++i) {
                    // With target offset 2 and count 3, samples 3, 4 and 5 are copied, and sample
                    // 3 comes from source[source_offset].
                    const bool copied = i >= 1 + target_offset && i < 1 + target_offset + count;
                    const float expected = copied ? source[source_offset + i - 1 - target_offset] : guard;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(target[i]), std::bit_cast<std::uint32_t>(expected))
                        << "target offset " << target_offset << " source offset " << source_offset << " count "
                        << count << " sample " << i;
                }
            }
}

}  // namespace
}  // namespace vantu::platform
