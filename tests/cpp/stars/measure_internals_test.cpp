/*
 * Checks three steps of star measurement on inputs small or regular enough to work out by hand:
 * averaging blocks of 16-bit samples, gathering mask pixels into candidates, and solving a 7 by 7
 * linear system. The last two work in place. The scan clears the mask it is given and the solver
 * leaves the solution in the right-hand side, so a caller that still needs either must keep a
 * copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "stars/measure/candidate_scan.hpp"
#include "stars/measure/detection_binning.hpp"
#include "stars/psf/psf_fit.hpp"

namespace vantu::stars {
namespace {

TEST(DetectionBinning, BlocksAbove256SumIn64Bits) {
    // 260 x 260 samples of 65535 sum to more than 2^32; the mean stays 65535.
    const std::size_t b = 260;
    std::vector<std::uint16_t> frame(b * b * 2, 65535);
    frame[5] = 0;
    const auto binned = bin_frame_for_detection(frame, 2 * b, b, b);
    ASSERT_EQ(binned.size(), 2u);
    EXPECT_EQ(binned[0], 65534);  // (65535 * 67600 - 65535 + 33800) / 67600 = 65534.53...
    EXPECT_EQ(binned[1], 65535);
}

// 65536 samples of 65535 sum to 4294901760, and adding half the block's count for rounding gives
// 4294934528, still below 2^32 = 4294967296.
TEST(DetectionBinning, LargestBlockOf32BitLanes) {
    const std::size_t b = 256;
    std::vector<std::uint16_t> frame(b * b, 65535);
    EXPECT_EQ(bin_frame_for_detection(frame, b, b, b), std::vector<std::uint16_t>{65535});
}

TEST(CandidateScan, BoxIsOneColumnWiderAndMaskIsCleared) {
    const std::size_t w = 40, h = 40;
    std::vector<std::uint8_t> mask(w * h, 0);
    for (std::size_t y = 20; y < 23; ++y)
        for (std::size_t x = 10; x < 13; ++x) mask[y * w + x] = 1;
    std::vector<std::uint8_t> copy = mask;
    const auto candidates = scan_candidates(copy, w, h, 1, 150);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].x0, 10u);
    EXPECT_EQ(candidates[0].y0, 20u);
    EXPECT_EQ(candidates[0].width, 4u);
    EXPECT_EQ(candidates[0].height, 3u);
    // The centre follows the pixels, not the widened box: columns 10 to 12 centre on 11, while the
    // middle of the four-column box would be 11.5.
    EXPECT_EQ(candidates[0].cx, 11.0);
    EXPECT_EQ(candidates[0].cy, 21.0);
    EXPECT_EQ(candidates[0].pixels.size(), 9u);
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 1), 0);
    copy = mask;
    // With 5 in place of 1 the same region yields no candidate, yet its pixels must still be
    // cleared.
    EXPECT_TRUE(scan_candidates(copy, w, h, 5, 150).empty());
    EXPECT_EQ(std::count(copy.begin(), copy.end(), 1), 0);
}

TEST(CandidateScan, RegionReachingTheLastRowCountsIt) {
    const std::size_t w = 10, h = 6;
    std::vector<std::uint8_t> mask(w * h, 0);
    // The region fills rows 3 to 5, so no empty row below it marks its end.
    for (std::size_t y = 3; y < h; ++y) mask[y * w + 4] = 1;
    const auto candidates = scan_candidates(mask, w, h, 1, 150);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].height, 3u);
}

TEST(SolveLu, PivotsOnTheFirstLargestAndSolves) {
    std::array<double, 49> h{};
    std::array<double, 7> b{};
    for (std::size_t i = 0; i < 7; ++i) {
        h[i * 7 + (6 - i)] = double(i + 1);  // a permutation: every column needs a row swap
        // Row i holds only i + 1, in column 6 - i, so this right-hand side makes each unknown
        // equal its own index. Row 0, for example, reads 1 * x6 = 6.
        b[i] = double(i + 1) * double(6 - i);
    }
    ASSERT_TRUE(solve_lu_7x7(h, b));
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(b[i], double(i));
}

TEST(SolveLu, SingularMatrixFails) {
    std::array<double, 49> h{};
    std::array<double, 7> b{};
    // The last row and column stay zero, so column 6 has no pivot. The zero right-hand side does
    // have solutions, but the solver must still report failure.
    for (std::size_t i = 0; i < 6; ++i) h[i * 7 + i] = 1.0;
    EXPECT_FALSE(solve_lu_7x7(h, b));
}

}  // namespace
}  // namespace vantu::stars
