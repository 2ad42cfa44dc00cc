/*
 * Looks up calibration sets by their index in a stack's source list, and checks a ledger that
 * refers to the same list. The last index means the set the stack holds now, which is lent out and
 * not copied. Earlier sets are loaded from their paths and the two loaded last are kept, while a
 * set without paths cannot be brought back. The ledger check refuses frames that depend on such a
 * set.
 */
#include "stacking/replay/replay_calibration_cache.hpp"

#include <gtest/gtest.h>

#include "stacking/replay/reintegration_ledger_check.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// Sources 0-2 name no master files (each loads an empty set), 3 was supplied in memory, and
// the last is the set the stack holds.
LiveStack stack_with_sources() {
    LiveStack stack{.reference = *new_stack_image(1, 1, 1, samples_of({0.0f}))};
    // Sources 3 and 4 have the same empty value; only being last makes 4 the current set.
    stack.calibration_sources = {CalibrationMasterPaths{}, CalibrationMasterPaths{}, CalibrationMasterPaths{},
                                 CalibrationSource(), CalibrationSource()};
    return stack;
}

TEST(ReplayCalibrationCache, TheCurrentSetIsBorrowedFromTheStack) {
    const LiveStack stack = stack_with_sources();
    ReplayCalibrationCache cache;
    // The pointer leads into the stack itself, so the stack must outlive its use.
    EXPECT_EQ(cache.load(stack, 4)->get(), &stack.calibration);
}

TEST(ReplayCalibrationCache, KeepsTheTwoLatestEarlierSets) {
    const LiveStack stack = stack_with_sources();
    ReplayCalibrationCache cache;
    // first and second stay in scope to the end, so the address of set 0 cannot be given to a new
    // set and upset the last comparison.
    const auto first = *cache.load(stack, 0);
    EXPECT_EQ(cache.load(stack, 0)->get(), first.get());
    const auto second = *cache.load(stack, 1);
    // Reading set 0 again does not renew it. The cache holds 0 and 1, and loading 2 still drops 0,
    // because the order of loading counts and not the last use.
    EXPECT_EQ(cache.load(stack, 0)->get(), first.get());
    (void)*cache.load(stack, 2);  // drops set 0, the oldest
    EXPECT_EQ(cache.load(stack, 1)->get(), second.get());
    EXPECT_NE(cache.load(stack, 0)->get(), first.get());
}

TEST(ReplayCalibrationCache, MastersSuppliedInMemoryAreGone) {
    const LiveStack stack = stack_with_sources();
    ReplayCalibrationCache cache;
    EXPECT_EQ(cache.load(stack, 3).error().message(), "calibration masters are no longer available");
    // Index 5 is past the five sources. That is a caller's mistake, so it throws where a lost set
    // returns an error.
    EXPECT_THROW((void)cache.load(stack, 5), std::logic_error);
}

TEST(ReintegrationLedgerCheck, RefusesInOrderWithOneBasedFrames) {
    LiveStack stack = stack_with_sources();
    const AdmittedFrameSource file{"/data/light.fits", std::nullopt, std::nullopt};
    stack.ledger = {AdmittedFrameRecord{.source = file, .calibration_source = 4},
                    AdmittedFrameRecord{.source = file, .calibration_source = 0}};
    EXPECT_NE(check_ledger_for_reintegration(stack), std::nullopt);  // two records, no accepted count
    stack.accepted_frames = 2;
    EXPECT_EQ(check_ledger_for_reintegration(stack), std::nullopt);
    // Adds two frames that cannot be replayed, the third and the fourth. The first in ledger order
    // is reported, and index 2 is named as frame 3.
    stack.ledger.push_back(AdmittedFrameRecord{.source = file, .calibration_source = 3});
    stack.ledger.push_back(AdmittedFrameRecord{.source = std::nullopt, .calibration_source = 4});
    stack.accepted_frames = 4;
    EXPECT_EQ(check_ledger_for_reintegration(stack),
              "admitted frame 3 was calibrated with masters supplied in memory that have since been replaced");
    // An index past the source list throws, although frame 4 still has an ordinary reason to be
    // refused.
    stack.ledger[2].calibration_source = 9;
    EXPECT_THROW((void)check_ledger_for_reintegration(stack), std::logic_error);
    // With frame 3 on the current set, the check gets as far as frame 4.
    stack.ledger[2].calibration_source = 4;
    EXPECT_EQ(check_ledger_for_reintegration(stack),
              "admitted frame 4 was supplied as pixels rather than read from a file");
}

}  // namespace
}  // namespace vantu::stacking
