// Sets restored from a saved live stack may lack what a loaded set always holds.
#include <gtest/gtest.h>

#include "stacking/calibration_masters/light_calibration.hpp"

namespace vantu::stacking {
namespace {

// Every sample has the same value, so checking the first one is enough to see what calibration
// did.
StackImage image_of(float value) { return *new_stack_image(4, 2, 1, base::filled_buffer(8, value)); }

TEST(RestoredCalibrationSet, MasterWithoutSignatureIsRefusedForLights) {
    CalibrationSet set;
    // Only the image is set; the compatibility metadata stays absent, as it can be after a
    // restore. The check must refuse and tell the user what to do.
    set.flat_response = image_of(1.0f);
    const SourceFrame light{image_of(5.0f), {}, std::nullopt, std::nullopt, {}, "light.fits"};
    const auto checked = check_masters_for_light(set, light);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(),
              "calibration error: master flat has no compatibility metadata; reload calibration masters before "
              "pushing more lights");
}

TEST(RestoredCalibrationSet, FlatLayoutIsCheckedWithoutADarkLayout) {
    CalibrationSet set;
    set.dark_signal = image_of(1.0f);
    set.flat_response = image_of(2.0f);
    // The dark has no layout to compare, which must not cause the flat's own layout to be skipped.
    set.flat_bayer = BayerLayout{fits::BayerPattern::Rggb, 0, 0};
    StackImage light = image_of(5.0f);
    const auto refused = apply_calibration_masters(set, light, 10.0, BayerLayout{fits::BayerPattern::Bggr, 0, 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "calibration error: master flat Bayer layout does not match the light frame");
    // The refusal comes before any arithmetic, so the light still holds 5 and the same image can
    // be used for the accepted call.
    EXPECT_EQ(light.samples()[0], 5.0f);
    ASSERT_TRUE(apply_calibration_masters(set, light, 10.0, BayerLayout{fits::BayerPattern::Rggb, 0, 0}));
    EXPECT_EQ(light.samples()[0], 2.0f);  // (5 - 1) / 2, the unscaled dark
}

}  // namespace
}  // namespace vantu::stacking
