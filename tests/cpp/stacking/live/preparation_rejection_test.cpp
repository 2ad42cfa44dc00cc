#include <string>

#include <gtest/gtest.h>

#include "stacking/live/raw_frame_preparation.hpp"

namespace vantu::stacking {
namespace {

// A demosaic refusal cannot be produced from a frame file (three-plane files carry no
// pattern), so the mapping of every step is checked here.
TEST(PreparationRejection, EachStepGivesItsReason) {
    const struct {
        PreparationStep step;
        StackError error;
        std::string reason;
    } cases[] = {
        {PreparationStep::MasterCheck, StackError::calibration("dark is too warm"),
         "calibration failed: dark is too warm"},
        {PreparationStep::MasterCheck, StackError::invalid_image("x"), "calibration failed: invalid image: x"},
        {PreparationStep::MasterApplication, StackError::calibration("flat differs"),
         "calibration failed: flat differs"},
        {PreparationStep::ImpulseFilter, StackError::calibration("sigmas"),
         "calibration failed: calibration error: sigmas"},
        {PreparationStep::Demosaic, StackError::invalid_image("only a one-channel CFA image can be debayered"),
         "incompatible image: invalid image: only a one-channel CFA image can be debayered"},
    };
    for (const auto& c : cases) EXPECT_EQ(preparation_rejection({c.step, c.error}).display(), c.reason);
}

}  // namespace
}  // namespace vantu::stacking
