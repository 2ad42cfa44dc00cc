/*
 * Checks which registrations the acceptance limits reject and how each rejection reads. The tests
 * pass an RMS, a scale and a rotation through a helper that returns either the rejection's text or
 * "accepted", so one string comparison covers the decision, the limit quoted and the number
 * format.
 */
#include "stacking/registration/transform_acceptance.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The criteria are the defaults, so changing a default limit also changes the strings expected
// below. Rotation goes in as radians, while the messages give degrees.
std::string verdict(double rms, double scale, double rotation) {
    StarRegistration registration;
    registration.rms_pixels = rms;
    registration.similarity = {scale, rotation, 0.0, 0.0};
    const auto rejection = transform_rejection(registration, FrameAcceptanceCriteria{});
    return rejection ? rejection->display() : "accepted";
}

// NaN compares false with everything, so a limit written as "value > limit" would let it pass.
// These cases hold each figure to being rejected when it is not a number.
TEST(TransformAcceptance, NonFiniteFiguresFailTheirLimits) {
    EXPECT_EQ(verdict(nan, 1.0, 0.0), "registration RMS NaNpx exceeds 2.000px");
    EXPECT_EQ(verdict(0.1, nan, 0.0), "scale deviation NaN exceeds 0.04000");
    EXPECT_EQ(verdict(0.1, 1.0, nan),
              "rotation deviation NaNdeg from the nearest normal or meridian-flipped orientation exceeds 10.000deg");
    EXPECT_EQ(verdict(std::numeric_limits<double>::infinity(), 1.0, 0.0), "registration RMS infpx exceeds 2.000px");
}

TEST(TransformAcceptance, MeridianFlipsCountAsNormal) {
    EXPECT_EQ(verdict(0.1, 1.0, 179.0 * std::numbers::pi / 180.0), "accepted");
    // -179 degrees lies 1 degree from the flipped orientation at 180, so the sign of the angle
    // must not matter.
    EXPECT_NEAR(rotation_deviation_degrees(-179.0 * std::numbers::pi / 180.0), 1.0, 1e-9);
    EXPECT_EQ(verdict(2.0, 1.03, 0.0), "accepted");  // the RMS limit is inclusive
    EXPECT_EQ(verdict(0.1, 1.0, std::numbers::pi / 2),
              "rotation deviation 90.000deg from the nearest normal or meridian-flipped orientation exceeds 10.000deg");
}

}  // namespace
}  // namespace vantu::stacking
