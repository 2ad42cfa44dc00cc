/*
 * Checks the mapping between pixels and sky positions, the distortion polynomials it uses, and the
 * values derived from the matrix. The forward path takes the pixel offset from crpix, adds the
 * forward distortion, applies the matrix and projects to the sky; the inverse path runs back and
 * adds the inverse distortion last. Two small builders supply a rotated linear solution and the
 * same solution with order-2 distortion. Exact comparisons mark results that must not pick up
 * rounding, and tolerances cover those that go through the projection.
 */
#include "core/wcs/wcs.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantu::core {
namespace {

Wcs linear_wcs(double ra, double dec) {
    return from_center_scale_rotation({ra, dec}, {512.0, 384.0}, 1.5, 30.0, false);
}

Wcs order_two_wcs() {
    Wcs wcs = linear_wcs(150.0, 2.0);
    // Forward terms of order 2: (0,2), (1,1), (2,0); inverse: (0,0) .. (2,0).
    wcs.sip = SipDistortion{{1e-6, -2e-6, 3e-6}, {-1e-6, 2e-6}, {0.25, 1e-3, -1e-6, 2e-3}, {-0.5}, 2};
    return wcs;
}

TEST(SipTerms, EnumeratePOuterQInner) {
    EXPECT_EQ(sip_all_terms(2), (std::vector<SipTerm>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}}));
    EXPECT_EQ(sip_forward_terms(3),
              (std::vector<SipTerm>{{0, 2}, {0, 3}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {3, 0}}));
    EXPECT_TRUE(sip_forward_terms(0).empty());
    EXPECT_TRUE(sip_forward_terms(1).empty());
    // Order 9 has 10 * 11 / 2 = 55 terms; dropping (0,0), (0,1) and (1,0) leaves 52.
    EXPECT_EQ(sip_all_terms(9).size(), 55u);
    EXPECT_EQ(sip_forward_terms(9).size(), 52u);
}

TEST(SipOffsets, ShortListsCountAsZeros) {
    const SipDistortion sip = order_two_wcs().sip.value();
    const double u = 3.0, v = -2.0;
    const auto forward = sip_forward_offset(sip, u, v);
    // In a term (p, q), p is the power of u and q the power of v, so the first coefficient, for
    // (0,2), multiplies v * v.
    EXPECT_DOUBLE_EQ(forward[0], 1e-6 * v * v - 2e-6 * u * v + 3e-6 * u * u);
    EXPECT_DOUBLE_EQ(forward[1], -1e-6 * v * v + 2e-6 * u * v);
    const auto inverse = sip_inverse_offset(sip, u, v);
    EXPECT_DOUBLE_EQ(inverse[0], 0.25 + 1e-3 * v - 1e-6 * v * v + 2e-3 * u);
    EXPECT_DOUBLE_EQ(inverse[1], -0.5);
}

TEST(WcsMapping, ReferencePixelGivesCrvalExactlyEvenOutsideTheRange) {
    for (const double ra : {-30.0, 400.0, 12.345678901234567}) {
        Wcs wcs = order_two_wcs();
        wcs.crval = {ra, -7.25};
        const SkyPosition sky = wcs_pixel_to_world(wcs, wcs.crpix[0], wcs.crpix[1]);
        // At the reference pixel the stored value comes back untouched: -30 and 400 are not
        // wrapped into 0 to 360.
        EXPECT_EQ(sky.ra, ra);
        EXPECT_EQ(sky.dec, -7.25);
    }
}

TEST(WcsMapping, InverseOfCrvalAddsTheConstantTerms) {
    const Wcs distorted = order_two_wcs();
    const auto pixel = wcs_world_to_pixel(distorted, distorted.crval[0], distorted.crval[1]).value();
    // At crval the linear offset is zero, so of the inverse polynomial just the (0,0) terms, 0.25
    // and -0.5, remain.
    EXPECT_EQ(pixel.x, distorted.crpix[0] + 0.25);
    EXPECT_EQ(pixel.y, distorted.crpix[1] - 0.5);
    const Wcs linear = linear_wcs(150.0, 2.0);
    const auto linear_pixel = wcs_world_to_pixel(linear, 150.0, 2.0).value();
    EXPECT_EQ(linear_pixel.x, linear.crpix[0]);
    EXPECT_EQ(linear_pixel.y, linear.crpix[1]);
}

TEST(WcsMapping, RoundTripAwayFromTheCentre) {
    // The centre lies 0.01 degrees below 360, so these pixels can fall on either side of the right
    // ascension wrap.
    const Wcs wcs = linear_wcs(359.99, 60.0);
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {4000.0, -3000.0}, {-12000.0, 9000.0}}) {
        const SkyPosition sky = wcs_pixel_to_world(wcs, x, y);
        EXPECT_GE(sky.ra, 0.0);
        EXPECT_LE(sky.ra, 360.0);
        const auto pixel = wcs_world_to_pixel(wcs, sky.ra, sky.dec).value();
        EXPECT_NEAR(pixel.x, x, 1e-7);
        EXPECT_NEAR(pixel.y, y, 1e-7);
    }
}

TEST(WcsMapping, FarHemisphereAndSingularMatrixGiveNone) {
    const Wcs wcs = linear_wcs(10.0, 20.0);
    // This point is the antipode of the centre, on the hemisphere that a tangent projection cannot
    // show.
    EXPECT_FALSE(wcs_world_to_pixel(wcs, 190.0, -20.0));
    EXPECT_FALSE(wcs_world_to_pixel(linear_wcs(0.0, 0.0), 90.0, 0.0));  // exactly 90 degrees away
    EXPECT_TRUE(wcs_world_to_pixel(linear_wcs(0.0, 0.0), 89.0, 0.0));
    Wcs singular = wcs;
    // The determinant is 1e-4 * 4e-4 - 2e-4 * 2e-4 = 0. The matrix is refused even at crval, where
    // the offset to invert is zero.
    singular.cd = {1e-4, 2e-4, 2e-4, 4e-4};
    EXPECT_FALSE(wcs_world_to_pixel(singular, 10.0, 20.0));
    // NaN input is not refused: a pixel is returned with NaN in it, so a present result does not
    // promise finite coordinates.
    const auto nan_pixel = wcs_world_to_pixel(wcs, std::nan(""), 20.0);
    ASSERT_TRUE(nan_pixel);
    EXPECT_TRUE(std::isnan(nan_pixel->x));
}

TEST(WcsMapping, ZeroMatrixMapsEverythingToCrval) {
    const Wcs wcs = from_center_scale_rotation({-5.0, 95.0}, {1.0, 1.0}, 0.0, 0.0, false);
    const SkyPosition sky = wcs_pixel_to_world(wcs, 1000.0, -50.0);
    // With zero offsets everywhere the reference shortcut applies, so neither the negative right
    // ascension nor the declination above 90 is normalised.
    EXPECT_EQ(sky.ra, -5.0);
    EXPECT_EQ(sky.dec, 95.0);
}

TEST(WcsMapping, LowOrderDistortionLeavesTheForwardMappingLinear) {
    Wcs distorted = linear_wcs(83.0, -5.0);
    // Order 1 has no forward terms, so the 7.0 values are ignored. The inverse list still counts,
    // and its constant 0.5 shifts the pixel at crval.
    distorted.sip = SipDistortion{{7.0}, {7.0}, {0.5, 0.0, 0.25}, {}, 1};
    const Wcs linear = linear_wcs(83.0, -5.0);
    const SkyPosition a = wcs_pixel_to_world(distorted, 100.0, 900.0);
    const SkyPosition b = wcs_pixel_to_world(linear, 100.0, 900.0);
    EXPECT_EQ(a.ra, b.ra);
    EXPECT_EQ(a.dec, b.dec);
    const auto pixel = wcs_world_to_pixel(distorted, 83.0, -5.0).value();
    EXPECT_EQ(pixel.x, linear.crpix[0] + 0.5);
}

TEST(WcsMapping, RaJustBelowZeroWrapsBelow360) {
    // 3600 arcseconds make one degree per pixel. One pixel on the tangent plane spans slightly
    // less than one degree of sky, so the result lies just under 1.
    const Wcs wcs = from_center_scale_rotation({0.0, 0.0}, {100.0, 100.0}, 3600.0, 0.0, false);
    // x increasing decreases right ascension.
    const SkyPosition east = wcs_pixel_to_world(wcs, 99.0, 100.0);
    const SkyPosition west = wcs_pixel_to_world(wcs, 101.0, 100.0);
    EXPECT_GT(east.ra, 0.99);
    EXPECT_LT(east.ra, 1.0);
    EXPECT_NEAR(west.ra, 360.0 - east.ra, 1e-12);
}

TEST(WcsDerived, FromCenterScaleRotationGivesBackItsInputs) {
    const Wcs plain = from_center_scale_rotation({10.0, 20.0}, {99.5, 99.5}, 2.0, 0.0, false);
    EXPECT_EQ(plain.cd[0], -2.0 / 3600.0);
    EXPECT_EQ(plain.cd[3], -2.0 / 3600.0);
    EXPECT_FALSE(std::signbit(plain.cd[1]));
    EXPECT_EQ(plain.cd[2], 0.0);
    // The zeros differ in sign, which equality cannot see, so signbit checks them. The header text
    // shows the same sign.
    EXPECT_TRUE(std::signbit(plain.cd[2]));
    EXPECT_EQ(plain.crpix[0], 99.5);
    EXPECT_DOUBLE_EQ(scale_arcsec_px(plain), 2.0);
    EXPECT_EQ(rotation_deg(plain), 0.0);
    EXPECT_FALSE(flipped(plain));

    for (const double rotation : {-170.0, -45.0, 10.0, 135.0, 400.0}) {
        for (const bool flip : {false, true}) {
            const Wcs wcs = from_center_scale_rotation({10.0, 20.0}, {0.0, 0.0}, 1.25, rotation, flip);
            EXPECT_NEAR(scale_arcsec_px(wcs), 1.25, 1e-12);
            // Rotation comes back wrapped around zero: 400 gives 40, and -170 stays as it is.
            EXPECT_NEAR(rotation_deg(wcs), std::remainder(rotation, 360.0), 1e-9);
            EXPECT_EQ(flipped(wcs), flip);
        }
    }
    Wcs nan_matrix = plain;
    nan_matrix.cd[0] = std::nan("");
    EXPECT_FALSE(flipped(nan_matrix));
}

TEST(WcsDerived, FootprintCornerOrderAndZeroSize) {
    const Wcs wcs = linear_wcs(200.0, -30.0);
    const auto corners = footprint(wcs, 1024, 768);
    // Corners are pixel centres, so the far ones sit at size minus one, 1023 and 767. The order
    // goes along the y = 0 edge first, then around.
    const SkyPosition expected[4] = {wcs_pixel_to_world(wcs, 0, 0), wcs_pixel_to_world(wcs, 1023, 0),
                                     wcs_pixel_to_world(wcs, 1023, 767), wcs_pixel_to_world(wcs, 0, 767)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].ra, expected[i].ra);
        EXPECT_EQ(corners[i].dec, expected[i].dec);
    }
    // A zero size puts the far corners at -1.
    const auto degenerate = footprint(wcs, 0, 0);
    // An unsigned 0 - 1 would wrap to a huge coordinate, so the degenerate case pins the result at
    // -1.
    EXPECT_EQ(degenerate[2].ra, wcs_pixel_to_world(wcs, -1.0, -1.0).ra);
    EXPECT_EQ(degenerate[1].dec, wcs_pixel_to_world(wcs, -1.0, 0.0).dec);
}

}  // namespace
}  // namespace vantu::core
