/*
 * Checks the distances given to stars on small hand-made inputs: the background estimate around a
 * focus point, the distance for stars with no match, and the filling of gaps. The later tests move
 * on to scene stars, counting those hidden by opaque depth planes and checking the lazily built
 * sprite levels. Each test builds its own stars, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "parallax/scene/scene.hpp"
#include "parallax/scene/star_distances.hpp"

namespace vantu::parallax {
namespace {

std::vector<MatchedStar> at_focus(std::vector<double> distances) {
    std::vector<MatchedStar> stars;
    // Every star sits at (10, 10), the focus the first test passes, so the radius rejects none of
    // them.
    for (double d : distances) stars.push_back({d, 10.0, 10.0});
    return stars;
}

TEST(BackgroundNearFocus, UpperMedianWithinAFifthOfTheDiagonal) {
    EXPECT_EQ(background_distance_near_focus(at_focus({400, 100, 300, 200}), 10, 10, 3000, 2000), 300.0);
    // The diagonal of 3000 by 2000 is the root of 13,000,000, about 3605.6, which makes the radius
    // about 721.1. A star exactly on it counts, one 1e-9 further out does not, and a star without
    // a distance is ignored.
    const double radius = std::sqrt(13'000'000.0) / 5.0;
    std::vector<MatchedStar> edge = {{50.0, 10.0 + radius, 10.0}, {60.0, 10.0 + radius + 1e-9, 10.0}, {std::nullopt, 10, 10}};
    EXPECT_EQ(background_distance_near_focus(edge, 10, 10, 3000, 2000), 50.0);
    EXPECT_FALSE(background_distance_near_focus({{std::nullopt, 10, 10}}, 10, 10, 3000, 2000));
}

struct UnmatchedCase {
    std::vector<double> known;
    double background;
    double expected;
};

class UnmatchedDistance : public testing::TestWithParam<UnmatchedCase> {};

TEST_P(UnmatchedDistance, WorkedValues) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(unmatched_star_distance(at_focus(c.known), c.background), c.expected);
}

// The expected 515 and 309 are the background times 1.03, and 485 is 500 times 0.97, so a result
// near the background is moved off it. With no known distances, the background alone decides.
INSTANTIATE_TEST_SUITE_P(Cases, UnmatchedDistance,
                         testing::Values(UnmatchedCase{{50, 60, 70, 80, 90}, 500, 90},
                                         UnmatchedCase{{800, 900, 1000}, 500, 900},
                                         UnmatchedCase{{400, 505}, 500, 515},
                                         UnmatchedCase{{400, 495}, 500, 485},
                                         UnmatchedCase{{}, 300, 309}));

TEST(FillStarDistances, KeepsOwnAndOrder) {
    const auto filled = fill_star_distances({{5.0, 1, 2}, {std::nullopt, 3, 4}}, 77.0);
    EXPECT_EQ(filled[0].distance, 5.0);
    EXPECT_EQ(filled[1].distance, 77.0);
    EXPECT_EQ(filled[1].x, 3.0);
}

TEST(SceneStars, CountsStarsBehindOpaquePlanesOnce) {
    PlaneTransmission opaque{{{0.01f, 0.02f, 0.05f}}, 5, 5, 1, 1};
    DepthPlane a, b, clear;
    a.distance_pc = b.distance_pc = 100.0;
    a.transmission = b.transmission = opaque;
    clear.distance_pc = 50.0;
    SceneStar behind, galaxy, nearer;
    behind.x = behind.y = galaxy.x = galaxy.y = nearer.x = nearer.y = 5.0;
    behind.distance_pc = galaxy.distance_pc = 200.0;
    galaxy.is_galaxy = true;
    nearer.distance_pc = 90.0;
    // Only `behind` counts, and once, although both a and b cover its pixel. The galaxy is left
    // out, and `nearer` at 90 lies in front of the planes at 100; it is behind `clear`, which has
    // no transmission set.
    EXPECT_EQ(count_stars_behind_opaque_planes({behind, galaxy, nearer}, {a, b, clear}), 1u);
}

TEST(SceneStars, SpriteCacheIsBuiltOnceAndCopied) {
    SceneStar star;
    EXPECT_EQ(star.levels_cache.built(), nullptr);
    int builds = 0;
    const auto build = [&] {
        ++builds;
        return std::vector<LightImage>(2);
    };
    EXPECT_EQ(star.levels_cache.get(build).size(), 2u);
    EXPECT_EQ(star.levels_cache.get(build).size(), 2u);
    EXPECT_EQ(builds, 1);
    // Copying after the build carries the levels along, so the copy has them without a call to
    // get.
    const SceneStar copy = star;
    ASSERT_NE(copy.levels_cache.built(), nullptr);
    EXPECT_EQ(copy.levels_cache.built()->size(), 2u);
}

}  // namespace
}  // namespace vantu::parallax
