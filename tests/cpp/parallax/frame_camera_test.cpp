#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/camera/view_inside_image.hpp"
#include "parallax/tour/tour_timeline.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

using namespace test_scene;

double length(Point2 v) { return std::hypot(v[0], v[1]); }

TEST(FrameCamera, FrameAndImageRoundTripAtEveryDistance) {
    const Scene scene = builder_scene();
    CameraPath path = single_move(11);
    path.dolly = 0.6;
    path.truck = {0.002, -0.001};
    path.pan = 0.3;
    path.rotate = {0.2, -0.4};
    path.zoom_end = 2.0;
    for (std::uint64_t frame : {0u, 4u, 10u}) {
        const FrameCamera camera = camera_at_frame(path, scene, frame);
        for (double distance : {50.0, 100.0, 300.0, 4000.0})
            for (Point2 p : {Point2{0, 0}, Point2{31, 23}, Point2{7.25, 19.5}}) {
                const Point2 back = image_to_frame(camera, distance, frame_to_image(camera, distance, p));
                EXPECT_NEAR(back[0], p[0], 1e-9);
                EXPECT_NEAR(back[1], p[1], 1e-9);
            }
        const auto mapping = map_plane_to_frame(camera, 100.0);
        ASSERT_TRUE(mapping);
        const Point2 direct = frame_to_image(camera, 100.0, {5.0, 7.0});
        const Point2 mapped = map_frame_point(*mapping, 5.0, 7.0);
        EXPECT_NEAR(direct[0], mapped[0], 1e-9);
        EXPECT_NEAR(direct[1], mapped[1], 1e-9);
    }
}

TEST(FrameCamera, FirstFrameOfAPlainMoveShowsTheStartPointAtTheStartScale) {
    const Scene scene = builder_scene();
    CameraPath path = single_move();
    path.focus = {20.0, 30.0};
    path.dolly = 0.5;
    const FrameCamera camera = camera_at_frame(path, scene, 0);
    const Point2 centre = frame_to_image(camera, scene.background_pc, camera.frame_centre);
    EXPECT_NEAR(centre[0], 20.0, 1e-9);
    EXPECT_NEAR(centre[1], 30.0, 1e-9);
    // hx = 20, hy = 17: s0 = min(40 / 32, 34 / 24) / 1.5.
    const auto mapping = map_plane_to_frame(camera, scene.background_pc);
    EXPECT_NEAR(length(mapping->step_x), 1.25 / 1.5, 1e-12);
    EXPECT_NEAR(length(mapping->step_y), 1.25 / 1.5, 1e-12);
}

TEST(FrameCamera, WholeImageStartClampsTheFocusIntoTheFootprint) {
    const Scene scene = builder_scene();
    CameraPath path = single_move();
    path.start = FilmStart::whole;
    path.zoom = 2.0;
    path.focus = {2.0, 46.0};
    const FrameCamera camera = camera_at_frame(path, scene, 0);
    const Point2 centre = frame_to_image(camera, scene.background_pc, camera.frame_centre);
    // s0 = min(63 / 32, 47 / 24) / 2; half footprints 31 s0 / 2 and 23 s0 / 2.
    const double s0 = std::min(63.0 / 32.0, 47.0 / 24.0) / 2.0;
    EXPECT_NEAR(centre[0], 31.0 * s0 / 2.0, 1e-9);
    EXPECT_NEAR(centre[1], 47.0 - 23.0 * s0 / 2.0, 1e-9);
}

TEST(FrameCamera, FullPanWithoutTruckHasNoLateralOffset) {
    const Scene scene = builder_scene();
    CameraPath path = single_move(7);
    path.pan = 1.0;
    path.dolly = 0.7;
    path.focus = {10.0, 40.0};
    path.lead = 0.4;
    for (std::uint64_t frame = 0; frame < 7; ++frame) {
        const FrameCamera camera = camera_at_frame(path, scene, frame);
        EXPECT_EQ(camera.lateral_offset[0], 0.0);
        EXPECT_EQ(camera.lateral_offset[1], 0.0);
    }
    path.pan = 0.0;
    const FrameCamera camera = camera_at_frame(path, scene, 3);
    EXPECT_NE(camera.lateral_offset[0], 0.0);
    // With no pan the aim stays K (A - C0) / E.
    EXPECT_NEAR(camera.aim_offset[0], camera.focal_scale * (10.0 - 31.5) / 1000.0, 1e-12);
}

TEST(FrameCamera, NoMotionGivesIdenticalFrames) {
    const Scene scene = builder_scene();
    CameraPath path = single_move(5);
    path.rotate = {0.3, 0.3};
    const FrameCamera first = camera_at_frame(path, scene, 0);
    for (std::uint64_t frame = 1; frame < 5; ++frame) {
        const FrameCamera camera = camera_at_frame(path, scene, frame);
        EXPECT_EQ(std::memcmp(&camera, &first, sizeof camera), 0) << frame;
    }
    path.frame_count = 1;
    EXPECT_EQ(frame_parameter(path, 0), 0.0);
}

TEST(FrameCamera, DollyAboveTheLimitActsAsTheLimit) {
    const Scene scene = builder_scene();
    CameraPath path = single_move(3);
    path.dolly = 5.0;
    const FrameCamera over = camera_at_frame(path, scene, 2);
    path.dolly = 0.99;
    const FrameCamera limit = camera_at_frame(path, scene, 2);
    EXPECT_EQ(over.camera_depth, limit.camera_depth);
    EXPECT_NEAR(over.camera_depth, 99.0, 1e-9);
}

CameraPath tour_path(std::vector<FilmedStop> stops, std::uint64_t frames, bool loop = false) {
    CameraPath path = single_move(frames);
    path.stops = std::move(stops);
    path.tour_loop = loop;
    path.zoom = 1.0;
    return path;
}

TEST(FrameCamera, TourFramesAtArrivalTimesCentreTheStopAtItsZoom) {
    const Scene scene = builder_scene();
    // Times (0, 1), (3, 4), (6, 7): frame i of 8 is at tour time i.
    const CameraPath path =
        tour_path({stop_at(30, 20, 1, 0, 1.0), stop_at(20, 30, 1, 2, 2.0), stop_at(40, 24, 1, 2, 3.0)}, 8);
    const double s0 = std::min(2.0 * 30.0 / 32.0, 2.0 * 20.0 / 24.0);
    const struct {
        std::uint64_t frame;
        Point2 place;
        double zoom;
    } arrivals[] = {{0, {30, 20}, 1.0}, {3, {20, 30}, 2.0}, {6, {40, 24}, 3.0}};
    for (const auto& arrival : arrivals) {
        const FrameCamera camera = camera_at_frame(path, scene, arrival.frame);
        const Point2 centre = frame_to_image(camera, scene.background_pc, camera.frame_centre);
        EXPECT_NEAR(centre[0], arrival.place[0], 1e-9) << arrival.frame;
        EXPECT_NEAR(centre[1], arrival.place[1], 1e-9) << arrival.frame;
        EXPECT_NEAR(length(map_plane_to_frame(camera, scene.background_pc)->step_x), s0 / arrival.zoom, 1e-9);
    }
}

TEST(FrameCamera, OpenTourEndsAtALastStopWithoutHold) {
    const Scene scene = builder_scene();
    CameraPath path = tour_path({stop_at(30, 20, 1, 0), stop_at(20, 30, 0, 2, 2.0)}, 7);
    path.tour_glide = 0.5;
    const FrameCamera camera = camera_at_frame(path, scene, 6);
    const Point2 centre = frame_to_image(camera, scene.background_pc, camera.frame_centre);
    EXPECT_NEAR(centre[0], 20.0, 1e-9);
    EXPECT_NEAR(centre[1], 30.0, 1e-9);
    EXPECT_TRUE(std::isfinite(camera.focal_scale));
}

TEST(FrameCamera, LoopingTourStopsOneStepShortOfTheSeam) {
    const Scene scene = builder_scene();
    CameraPath path = tour_path({stop_at(30, 20, 1, 0), stop_at(20, 30, 1, 2), stop_at(30, 20, 3, 2)}, 10, true);
    path.tour_glide = 0.5;
    EXPECT_DOUBLE_EQ(frame_parameter(path, 9), 0.9);
    EXPECT_DOUBLE_EQ(frame_parameter(path, 0), 0.0);
    // The seam is continuous: the frame just before it lies next to frame 0.
    const Point2 start = frame_to_image(camera_at_frame(path, scene, 0), 100.0, {15.5, 11.5});
    const Point2 end = frame_to_image(camera_at_frame(path, scene, 9), 100.0, {15.5, 11.5});
    EXPECT_LT(std::hypot(start[0] - end[0], start[1] - end[1]), 3.0);
}

TEST(FrameCamera, SpinTurnsTheHeldStopWithoutDrift) {
    const Scene scene = builder_scene();
    FilmedStop spinning = stop_at(20, 30, 4, 2);
    spinning.spin = 1.0;
    CameraPath path = tour_path({stop_at(30, 20, 1, 0), spinning, stop_at(40, 24, 1, 2)}, 10);
    path.tour_glide = 1.0;
    // Times (0, 1), (3, 7), (9, 10): frame 5 of 11 frames is tour time 5, inside the spin hold.
    path.frame_count = 11;
    const FrameCamera camera = camera_at_frame(path, scene, 5);
    const Point2 centre = frame_to_image(camera, 100.0, camera.frame_centre);
    EXPECT_NEAR(centre[0], 20.0, 1e-9);
    EXPECT_NEAR(centre[1], 30.0, 1e-9);
    // The window runs from 2 to 8; at 5 the spin is half done.
    EXPECT_NEAR(std::atan2(camera.sin_rotation, camera.cos_rotation), 0.5, 1e-9);
}

TEST(FrameCamera, SmoothProgressRisesWithContinuousSlope) {
    EXPECT_EQ(smooth_progress(0.0, 8.0), 0.0);
    EXPECT_DOUBLE_EQ(smooth_progress(8.0, 8.0), 1.0);
    EXPECT_DOUBLE_EQ(smooth_progress(4.0, 8.0), 0.5);
    const double h = 1e-7;
    for (double x : {1.0, 7.0}) {
        const double left = (smooth_progress(x, 8.0) - smooth_progress(x - h, 8.0)) / h;
        const double right = (smooth_progress(x + h, 8.0) - smooth_progress(x, 8.0)) / h;
        EXPECT_NEAR(left, right, 1e-5);
    }
}

TEST(FrameCamera, StopVelocityAcrossNeighboursAndTheSeam) {
    std::vector<StopView> views(3);
    views[0].v = {0, 0, 0, 0, 0, 0};
    views[1].v = {10, 0, 0, 0, 0, 0};
    views[2].v = {20, 6, 0, 0, 0, 0};
    const std::vector<std::pair<double, double>> times = {{0, 1}, {3, 4}, {6, 8}};
    EXPECT_DOUBLE_EQ(stop_velocity(views, times, false, 1).v[0], 20.0 / 5.0);
    EXPECT_DOUBLE_EQ(stop_velocity(views, times, false, 0).v[0], 10.0 / 2.0);
    // Seam: (view 1 - (view 1 - (view 2 - view 0))) / (8 - 4 + 3).
    const StopView seam = stop_velocity(views, times, true, 2);
    EXPECT_DOUBLE_EQ(seam.v[0], 20.0 / 7.0);
    EXPECT_DOUBLE_EQ(seam.v[1], 6.0 / 7.0);
    EXPECT_EQ(stop_velocity(views, times, true, 0).v, seam.v);
}

TEST(ViewInsideImage, CornersAgainstTheFlaggedEdges) {
    const Scene scene = builder_scene();
    CameraPath path = single_move();
    path.zoom = 1.0;
    const EdgeCheck all{100.0, true, true, true, true, false};
    const FrameCamera start = camera_at_frame(path, scene, 0);
    EXPECT_TRUE(view_inside_image(path, scene, start, {}));
    EXPECT_TRUE(view_inside_image(path, scene, start, std::vector<EdgeCheck>{all}));
    path.rotate = {0.5, 0.5};
    const FrameCamera turned = camera_at_frame(path, scene, 0);
    EXPECT_FALSE(view_inside_image(path, scene, turned, std::vector<EdgeCheck>{all}));
    EXPECT_TRUE(view_inside_image(path, scene, turned, std::vector<EdgeCheck>{{100.0, false, false, false, false, false}}));
    // A far layer seen with a lateral offset shows past the edge the camera moves away from.
    CameraPath moved = single_move(3);
    moved.zoom = 1.0;
    moved.truck = {0.05, 0.0};
    const FrameCamera halfway = camera_at_frame(moved, scene, 1);
    const bool left_ok = view_inside_image(moved, scene, halfway, std::vector<EdgeCheck>{{400.0, true, false, false, false, false}});
    const bool right_ok = view_inside_image(moved, scene, halfway, std::vector<EdgeCheck>{{400.0, false, false, true, false, false}});
    EXPECT_NE(left_ok, right_ok);
}

TEST(ViewInsideImage, FadeAwareChecksSkipLayersTheCameraHasPassed) {
    const Scene scene = builder_scene();
    CameraPath path = single_move(2);
    path.dolly = 0.9;  // the camera ends 90 pc in: a plane at 50 pc is behind it
    const FrameCamera end = camera_at_frame(path, scene, 1);
    EXPECT_FALSE(in_front_of_camera(end, 50.0));
    EXPECT_FALSE(map_plane_to_frame(end, 50.0));
    EXPECT_EQ(distance_fade(end, 50.0, path.fade_from), 0.0);
    EXPECT_TRUE(view_inside_image(path, scene, end, std::vector<EdgeCheck>{{50.0, true, true, true, true, true}}));
    EXPECT_EQ(fade_opacity(6.0, 6.0), 1.0);
    EXPECT_EQ(fade_opacity(12.0, 6.0), 0.0);
    EXPECT_DOUBLE_EQ(fade_opacity(9.0, 6.0), 0.5);
}

}  // namespace
}  // namespace vantu::parallax
