/*
 * Checks how two-bit outcome codes are packed into 64-bit words, combined and bounds-checked.
 */
#include "stacking/sample_outcome_codes.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

TEST(SampleOutcomeCodes, PacksThirtyTwoCodesPerWordLowBitsFirst) {
    // 65 codes need 130 bits, so a third word holds the last one.
    SampleOutcomeCodes codes(65);
    EXPECT_EQ(codes.count(), 65u);
    ASSERT_EQ(codes.words().size(), 3u);
    codes.mark(0, SampleOutcome::Integrated);
    codes.mark(31, SampleOutcome::Rejected);
    codes.mark(33, SampleOutcome::Integrated);
    codes.mark(64, SampleOutcome::Rejected);
    // Index 31 sits at bits 62 and 63, so its code 1 becomes 1 << 62.
    EXPECT_EQ(codes.words()[0], 0x2ull | (0x1ull << 62));
    EXPECT_EQ(codes.words()[1], 0x2ull << 2);
    EXPECT_EQ(codes.words()[2], 0x1ull);
    EXPECT_EQ(codes.code(31), 1u);
    EXPECT_EQ(codes.code(32), 0u);
}

TEST(SampleOutcomeCodes, CodesAreOredIn) {
    SampleOutcomeCodes codes(4);
    codes.mark(2, SampleOutcome::Rejected);
    codes.mark(2, SampleOutcome::Integrated);
    codes.mark(2, SampleOutcome::NoData);
    // 1 | 2 | 0 = 3: a later mark adds bits and clears none.
    EXPECT_EQ(codes.code(2), 3u);
    EXPECT_EQ(codes.code(1), 0u);
}

TEST(SampleOutcomeCodes, IndexBeyondTheRecordIsAnInvariantFailure) {
    SampleOutcomeCodes codes(32);
    // 32 codes fill one word exactly, so index 32 is the first invalid one.
    EXPECT_THROW(codes.mark(32, SampleOutcome::Rejected), std::out_of_range);
    EXPECT_THROW(static_cast<void>(codes.code(32)), std::out_of_range);
}

}  // namespace
}  // namespace vantu::stacking
