/*
 * Follows a film tour from its stops to its frame count. The tests cover the timeline with its
 * optional closing stop for a loop, the scene depth under a pixel, the conversion of a stop to
 * film units, the arrival and leaving times, and the rounding of the length to whole frames.
 * Expected values are worked by hand from small inputs, and the depth and stop tests share one
 * scene with two planes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "parallax/tour/tour_timeline.hpp"

namespace vantu::parallax {
namespace {

TourStop point_stop(double x, double y, double rotate = 0.0, double hold = 0.0, double spin = 0.0,
                    double travel = 5.0) {
    TourStop stop;
    stop.place = ImagePoint{x, y};
    stop.rotate_deg = rotate;
    stop.hold = hold;
    stop.spin_deg = spin;
    stop.travel = travel;
    return stop;
}

FilmOptions looping(std::vector<TourStop> tour) {
    FilmOptions film;
    film.tour = std::move(tour);
    film.tour_loop = true;
    return film;
}

TEST(TourTimeline, WithoutLoopIsACopy) {
    FilmOptions film;
    film.tour = {point_stop(1, 2), point_stop(3, 4)};
    EXPECT_EQ(build_tour_timeline(film).size(), 2u);
    EXPECT_TRUE(build_tour_timeline(looping({})).empty());
}

TEST(TourTimeline, ClosingStopAppendedUnlessTheLastStopClosesExactly) {
    TourStop a = point_stop(100, 50, 0, 2);
    a.title = "A";
    TourStop b = point_stop(10, 10, 0, 0, 0, 4);
    // Half a pixel away from a's place, so c does not close the loop and a fourth stop is
    // appended.
    TourStop c = point_stop(100, 50.5, 0, 0, 0, 8);
    const auto timeline = build_tour_timeline(looping({a, b, c}));
    ASSERT_EQ(timeline.size(), 4u);
    EXPECT_EQ(timeline[3].place, a.place);
    EXPECT_EQ(timeline[3].title, std::optional<std::string>("A"));
    // The mean of the travels of b and c, (4 + 8) / 2. The 5 of the first stop is not counted, as
    // nothing travels to it.
    EXPECT_EQ(timeline[3].travel, 6.0);
    EXPECT_EQ(timeline[3].hold, 6.0);
    EXPECT_EQ(timeline[3].spin_deg, 0.0);

    TourStop closing = point_stop(100, 50, 0, 0, 0, 3);
    closing.push = 0.5;
    const auto closed = build_tour_timeline(looping({a, b, closing}));
    ASSERT_EQ(closed.size(), 3u);
    // A last stop at the first stop's exact place is used as the closing stop, but its own push of
    // 0.5 is not kept.
    EXPECT_EQ(closed[2].push, 0.0);

    // Two stops that both leave their place unset also count as the same place, so no fourth stop
    // is added.
    TourStop whole_first, whole_last;
    EXPECT_EQ(build_tour_timeline(looping({whole_first, b, whole_last})).size(), 3u);
}

TEST(TourTimeline, TurnUnwindsToTheFirstStopsOrientation) {
    // P (rotate 10, hold 2, spin 90), Q (rotate 30, hold 1): S = 90, R0 = -80.
    const auto timeline = build_tour_timeline(looping({point_stop(1, 1, 10, 2, 90), point_stop(2, 2, 30, 1, 0)}));
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[2].rotate_deg, -80.0);
    // A spin on a stop that does not hold is not unwound.
    const auto unheld = build_tour_timeline(looping({point_stop(1, 1, 10, 0, 90), point_stop(2, 2, 400, 1, 0)}));
    // 370 is the first stop's 10 plus one full turn, the equal angle nearest to 400, so the last
    // move turns by 30 degrees and not by 390.
    EXPECT_EQ(unheld.back().rotate_deg, 370.0);
}

// The near mask is 2 by 2 from (10, 20), stored row by row: 0 and 0.6 above 0.4 and 1. The far
// mask covers 3 by 3 pixels from the same corner at exactly 0.5, the lowest value that still holds
// a pixel.
Scene two_plane_scene() {
    Scene scene;
    scene.background_pc = 500.0;
    DepthPlane near, far;
    near.distance_pc = 100.0;
    near.mask = {{0.0f, 0.6f, 0.4f, 1.0f}, 10, 20, 2, 2};
    far.distance_pc = 300.0;
    far.mask = {std::vector<float>(9, 0.5f), 10, 20, 3, 3};
    scene.planes = std::make_shared<const std::vector<DepthPlane>>(std::vector<DepthPlane>{near, far});
    return scene;
}

TEST(DepthAtPixel, FirstPlaneHoldingThePixelAtHalfOrMore) {
    const Scene scene = two_plane_scene();
    EXPECT_EQ(depth_at_pixel(scene, 11, 20), 100.0);
    EXPECT_EQ(depth_at_pixel(scene, 10.4, 20.4), 300.0);   // near mask 0 there
    EXPECT_EQ(depth_at_pixel(scene, 10.5, 20.5), 100.0);   // rounds to (11, 21)
    EXPECT_EQ(depth_at_pixel(scene, 10, 21), 300.0);       // 0.4 in the near plane
    EXPECT_EQ(depth_at_pixel(scene, 12, 22), 300.0);
    // One column past the far mask, so no plane holds the pixel and the background's 500 is the
    // answer.
    EXPECT_EQ(depth_at_pixel(scene, 13, 20), 500.0);
    EXPECT_EQ(depth_at_pixel(scene, -0.6, 0), 500.0);
    Scene flat;
    flat.background_pc = 7.0;
    EXPECT_EQ(depth_at_pixel(flat, 1, 1), 7.0);
}

TEST(FilmTourStop, DepthRatioAndAngles) {
    const Scene scene = two_plane_scene();
    TourStop whole;
    whole.rotate_deg = 180.0;
    FilmedStop filmed = film_tour_stop(whole, 101, 51, scene);
    // The middle of pixel coordinates 0 to 100, (101 - 1) / 2, not half the width.
    EXPECT_EQ(filmed.x, 50.0);
    EXPECT_EQ(filmed.y, 25.0);
    EXPECT_EQ(filmed.depth_ratio, 1.0);
    EXPECT_DOUBLE_EQ(filmed.rotate, 3.141592653589793);
    whole.depth = 1000.0;
    // Depth is divided by the background's 500: a set depth of 1000 gives 2, the near plane's 100
    // gives 0.2, and a point outside both planes gives 1.
    EXPECT_EQ(film_tour_stop(whole, 101, 51, scene).depth_ratio, 2.0);
    EXPECT_EQ(film_tour_stop(point_stop(11, 20), 101, 51, scene).depth_ratio, 0.2);
    EXPECT_EQ(film_tour_stop(point_stop(90, 40), 101, 51, scene).depth_ratio, 1.0);
}

TEST(StopTimes, ArriveAndLeave) {
    std::vector<FilmedStop> stops(2);
    stops[0].hold = 2;
    stops[0].travel = 9;
    stops[1].hold = 1;
    stops[1].travel = 3;
    const auto times = stop_times(stops);
    ASSERT_EQ(times.size(), 2u);
    // The first stop starts at 0 and its travel of 9 is ignored. The second arrives at 2 + 3 = 5
    // and leaves after its hold of 1.
    EXPECT_EQ(times[0], std::pair(0.0, 2.0));
    EXPECT_EQ(times[1], std::pair(5.0, 6.0));
    stops[1].travel = -4;
    // A negative travel counts as zero, so the second stop arrives at the moment the first one is
    // left.
    EXPECT_EQ(stop_times(stops)[1], std::pair(2.0, 3.0));
    EXPECT_TRUE(stop_times({}).empty());
}

TEST(FrameCount, RoundsHalvesAwayAndKeepsTwo) {
    // 0.4 rounds to 0 and is raised to the minimum of two frames; a negative length ends up there
    // as well.
    EXPECT_EQ(frame_count(0.4, 1), 2u);
    EXPECT_EQ(frame_count(8.0, 30), 240u);
    EXPECT_EQ(frame_count(2.5, 1), 3u);
    EXPECT_EQ(frame_count(-1.0, 30), 2u);
}

}  // namespace
}  // namespace vantu::parallax
