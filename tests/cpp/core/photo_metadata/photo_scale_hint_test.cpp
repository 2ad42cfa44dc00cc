/*
 * Checks how a 35 mm equivalent focal length and the image size turn into a nominal pixel scale
 * and into the list of scale ranges to search. A usable focal length gives a narrow band from half
 * to twice the nominal scale, followed by a wide range; without one the wide range stands alone.
 */
#include "core/photo_metadata/photo_scale_hint.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantu::core::photo_metadata {
namespace {

const std::vector<ScaleRange> wide_only = {{0.1, 20.0}};

TEST(PhotoScaleHint, NominalScaleBandAndRanges) {
    // 50 mm on a 6000 x 4000 image: 36 x 24 mm over 6000 x 4000 px is 6 um per px.
    const double expected = std::atan(1 / ((50.0 * std::hypot(6000.0, 4000.0)) / std::hypot(36.0, 24.0))) *
                            57.29577951308232 * 3600;
    const auto hint = photo_scale_hint(50.0, 6000, 4000);
    ASSERT_TRUE(hint.has_value());
    // Compared exactly, so the expected value above has to keep the same order of floating-point
    // operations as the code under test.
    EXPECT_EQ(hint->nominal_arcsec_per_pixel, expected);
    EXPECT_NEAR(expected, 24.75, 0.01);
    EXPECT_EQ(hint->min_arcsec_per_pixel, expected * 0.5);
    EXPECT_EQ(hint->max_arcsec_per_pixel, expected * 2);
    // 2s is above 20: both ranges end at 2s.
    EXPECT_EQ(photo_scale_ranges(50.0, 6000, 4000),
              (std::vector<ScaleRange>{{expected * 0.5, expected * 2}, {0.1, expected * 2}}));
    // Only the diagonal counts.
    EXPECT_EQ(photo_scale_ranges(50.0, 4000, 6000), photo_scale_ranges(50.0, 6000, 4000));
}

// At 400 mm the nominal scale is about 3.09, an eighth of the 50 mm value. Twice that is 6.19,
// below 20, so the wide range keeps its own end.
TEST(PhotoScaleHint, WideRangeEndsAtTwentyForLongLenses) {
    const auto hint = photo_scale_hint(400.0, 6000, 4000);
    ASSERT_TRUE(hint.has_value());
    ASSERT_LT(hint->max_arcsec_per_pixel, 20.0);
    EXPECT_EQ(photo_scale_ranges(400.0, 6000, 4000),
              (std::vector<ScaleRange>{{hint->min_arcsec_per_pixel, hint->max_arcsec_per_pixel}, {0.1, 20.0}}));
}

TEST(PhotoScaleHint, UnusableInputsGiveOnlyTheWideRange) {
    // NaN compares false with everything, so a check for focal <= 0 alone would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const auto& [focal, width, height] :
         std::vector<std::tuple<std::optional<double>, std::uint32_t, std::uint32_t>>{
             {std::nullopt, 6000, 4000}, {0.0, 6000, 4000}, {-5.0, 6000, 4000}, {nan, 6000, 4000},
             {infinity, 6000, 4000}, {50.0, 0, 4000}, {50.0, 6000, 0}}) {
        EXPECT_FALSE(photo_scale_hint(focal, width, height).has_value());
        EXPECT_EQ(photo_scale_ranges(focal, width, height), wide_only);
    }
}

}  // namespace
}  // namespace vantu::core::photo_metadata
