/*
 * Checks how overlay labels and tour titles get their opacity frame by frame, and where label text
 * is placed. The layout tests fill a LabelPlan with labels and text widths, run plan_label_layout
 * over a CameraPath and read the opacities it writes back into the plan. Labels are stored in
 * image coordinates, so the fixtures turn a wanted frame position into an image point through the
 * camera first. The placement tests skip the plan and call place_label_text with one fixed camera.
 * Smoothing and title windows are tested as plain functions that need no scene.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "parallax/camera/camera_at_frame.hpp"
#include "parallax/overlay/label_layout.hpp"
#include "parallax/overlay/title_windows.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

// A still camera over a 640 × 480 image filmed at the same size.
struct LayoutFixture : ::testing::Test {
    Scene scene = test_scene::uniform_scene(640, 480, 0.1f);
    CameraPath path = [] {
        CameraPath p;
        p.focus = {319.5, 239.5};
        p.frame_size = {640, 480};
        p.frame_count = 3;
        return p;
    }();
    // The density this plan starts with hides some labels, so the collision and edge tests raise
    // overlay_density to 1.0 to keep that rule out of their results.
    LabelPlan plan = [] {
        LabelPlan p{*draw::load_embedded_font(), {}, {}, {}, {}, {}, {}, {}, 0.0, 2.0, 20.0, 1.2};
        return p;
    }();

    struct NeverStop : base::CancelPoll {
        bool should_stop() override { return false; }
    } never;

    // A catalogued label at the image point under frame point (u, v).
    void add(double u, double v, double minor = 2.0, std::optional<float> magnitude = std::nullopt) {
        // The point is mapped at the background distance, and the label gets the same distance
        // below, so frame 0 shows it at (u, v) again.
        const Point2 p = frame_to_image(camera_at_frame(path, scene, 0), scene.background_pc, {u, v});
        OverlayLabel label;
        label.shape = CircleShape{minor};
        label.text = "x";
        label.object = core::catalog::CatalogObject{};
        label.object->magnitude = magnitude;
        label.x = p[0];
        label.y = p[1];
        label.distance = scene.background_pc;
        label.major = label.minor = minor;
        plan.labels.push_back(label);
        // Widths are matched to labels by index, so both vectors must grow together.
        plan.label_widths.push_back(30.0);
    }
    int shown(std::size_t frame = 0) const {
        int n = 0;
        for (float v : plan.label_opacity.frame(frame)) n += v > 0.0f;
        return n;
    }
};

TEST_F(LayoutFixture, DensityLimitsTheCataloguedLabels) {
    // The labels alternate between rows at y = 100 and y = 190, and neighbours in a row are 100
    // pixels apart. With text 30 pixels wide nothing collides, so density alone decides how many
    // show.
    for (int i = 0; i < 10; ++i) add(60.0 + 50.0 * i, 100.0 + 30.0 * (i % 2) * 3);
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    EXPECT_EQ(shown(), 4);
    plan.overlay_density = 1.0;
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    EXPECT_EQ(shown(), 10);
}

// The first pair is 10 pixels apart and the second 5, both closer than the 30-pixel text.
// Magnitude lets label 1 win although label 0 came earlier; labels 2 and 3 score the same, so plan
// order keeps label 2.
TEST_F(LayoutFixture, ACollisionHidesTheLowerScoreOrTheLaterLabel) {
    add(200.0, 200.0);
    add(210.0, 205.0, 2.0, 5.0f);  // brighter: scores higher
    add(400.0, 200.0);
    add(405.0, 200.0);
    plan.overlay_density = 1.0;
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    const auto opacity = plan.label_opacity.frame(0);
    EXPECT_EQ(opacity[0], 0.0f);
    EXPECT_GT(opacity[1], 0.0f);
    EXPECT_GT(opacity[2], 0.0f);
    EXPECT_EQ(opacity[3], 0.0f);
}

// Half the diagonal is 400 pixels, so the minor sizes are 640, 480, 560, 440 and 520. The three
// smallest are 440, 480 and 520, at indices 3, 1 and 4: the choice goes by size, not by the order
// of adding.
TEST_F(LayoutFixture, TheFieldListKeepsTheThreeSmallest) {
    const double half_diagonal = std::hypot(640.0, 480.0) / 2.0;
    for (double minor : {1.6, 1.2, 1.4, 1.1, 1.3}) add(320.0, 240.0, minor * half_diagonal);
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    const auto field = plan.field_opacity.frame(0);
    EXPECT_EQ(field[0], 0.0f);  // 1.6
    EXPECT_GT(field[1], 0.0f);
    EXPECT_EQ(field[2], 0.0f);  // 1.4
    EXPECT_GT(field[3], 0.0f);
    EXPECT_GT(field[4], 0.0f);
    EXPECT_EQ(std::count_if(field.begin(), field.end(), [](float v) { return v > 0.0f; }), 3);
    EXPECT_EQ(shown(), 0);  // filling the view, they leave the image
}

// The band is 5 % of the shorter side, 24 pixels. Opacity rises linearly across it: 0 on the edge,
// 1 at 24 pixels, and 0.5 at v = 467, which is 12 pixels from the last row at 479.
TEST_F(LayoutFixture, LabelsFadeWithinFivePercentOfTheEdge) {
    const double band = 0.05 * 480.0;
    add(0.0, 240.0);
    add(band, 100.0);
    add(320.0, 479.0 - band / 2.0);
    plan.overlay_density = 1.0;
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    const auto opacity = plan.label_opacity.frame(0);
    EXPECT_NEAR(opacity[0], 0.0f, 1e-6);
    EXPECT_NEAR(opacity[1], 1.0f, 1e-6);
    EXPECT_NEAR(opacity[2], 0.5f, 1e-6);
}

// A half window of 8 averages 2 × 8 + 1 = 17 frames, so a single 1 at frame 20 becomes 1/17 on
// frames 12 to 28.
TEST(LabelSmoothing, OneVisibleFrameAtThirtyFramesASecondSpreadsOverSeventeen) {
    ASSERT_EQ(smoothing_half_window(30.0), 8u);
    EXPECT_EQ(smoothing_half_window(-5.0), 0u);
    PerFrameValues values{1, std::vector<float>(40, 0.0f)};
    values.values[20] = 1.0f;
    const PerFrameValues smoothed = smooth_over_frames(values, 8);
    for (std::size_t k = 0; k < 40; ++k)
        EXPECT_EQ(smoothed.values[k], k >= 12 && k <= 28 ? 1.0f / 17.0f : 0.0f) << k;
    // The ends repeat the first and last frames.
    values.values.assign(40, 0.0f);
    // The window of frame 0 holds eight repeats of that frame, the frame itself and eight zeros,
    // hence 9/17.
    values.values[0] = 1.0f;
    EXPECT_EQ(smooth_over_frames(values, 8).values[0], 9.0f / 17.0f);
}

// Without a loop the 13 frames include both ends of the 12 seconds, so frame k lies at t = k. Each
// entry pairs a stop's index with its title's opacity.
TEST(TitleWindows, TitlesFadeAroundTheirStops) {
    const std::vector<std::pair<double, double>> times{{0.0, 2.0}, {5.0, 7.0}, {10.0, 12.0}};
    const auto frames = plan_title_opacity({std::nullopt, "middle", std::nullopt}, times, 13, false);
    ASSERT_EQ(frames.size(), 13u);
    EXPECT_TRUE(frames[0].empty());  // t = 0
    ASSERT_EQ(frames[6].size(), 1u);  // t = 6: inside the second stop
    EXPECT_EQ(frames[6][0], (std::pair<std::uint64_t, float>{1, 1.0f}));
    // A title count that differs from the stop count, or no title at all, gives an empty result
    // rather than 13 empty frames.
    EXPECT_TRUE(plan_title_opacity({"a", "b"}, times, 13, false).empty());
    EXPECT_TRUE(plan_title_opacity({std::nullopt, std::nullopt, std::nullopt}, times, 13, false).empty());
}

// Frames 0, 2 and 23 lie at t = 0, 1 and 11.5, all within the seam window, so the last stop's
// title also shows at the start. Frame 12 is at t = 6, outside it.
TEST(TitleWindows, ALoopCarriesTheClosingTitleAcrossTheSeam) {
    const std::vector<std::pair<double, double>> times{{0.0, 2.0}, {5.0, 7.0}, {10.0, 12.0}};
    const auto frames = plan_title_opacity({std::nullopt, std::nullopt, "home"}, times, 24, true);
    ASSERT_EQ(frames.size(), 24u);
    // t = k / 24 × 12: the seam window runs from -2.5 to 2.5 and again from 9.5 past the end.
    for (std::uint64_t k : {0u, 2u, 23u}) {
        ASSERT_EQ(frames[k].size(), 1u) << k;
        EXPECT_EQ(frames[k][0], (std::pair<std::uint64_t, float>{2, 1.0f})) << k;
    }
    EXPECT_TRUE(frames[12].empty());
    // Own title first.
    const auto own = plan_title_opacity({"start", std::nullopt, "home"}, times, 24, true);
    // Frame 23 is within the closing stop's own time, yet the first stop's title takes precedence
    // there.
    EXPECT_EQ(own[23][0].first, 0u);
}

TEST_F(LayoutFixture, CancelIsPolledEverySixtyFourFramesAndKeepsThePlan) {
    add(320.0, 240.0);
    ASSERT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    // This copy covers the three frames of the first run, so even a partly written 200-frame
    // result would differ from it.
    const PerFrameValues before = plan.label_opacity;
    struct StopAtSecond : base::CancelPoll {
        int calls = 0;
        // True on the third call alone, which comes at frame 128, after part of the work is done.
        bool should_stop() override { return ++calls == 3; }
    } stop;
    path.frame_count = 200;
    EXPECT_FALSE(plan_label_layout(plan, path, scene, 1.0, stop));
    EXPECT_EQ(stop.calls, 3);  // frames 0, 64 and 128
    EXPECT_EQ(plan.label_opacity.values, before.values);
    struct Count : base::CancelPoll {
        int calls = 0;
        bool should_stop() override { return ++calls, false; }
    } count;
    EXPECT_TRUE(plan_label_layout(plan, path, scene, 1.0, count));
    EXPECT_EQ(count.calls, 4);  // 0, 64, 128, 192
    EXPECT_EQ(plan.label_opacity.frames(), 200u);
}

}  // namespace
}  // namespace vantu::parallax

namespace vantu::parallax {
namespace {

struct PlacementFixture : ::testing::Test {
    Scene scene = test_scene::uniform_scene(640, 480, 0.1f);
    // The initializer reads scene, so scene must stay declared before camera.
    FrameCamera camera = [this] {
        CameraPath p;
        p.focus = {319.5, 239.5};
        p.frame_size = {640, 480};
        return camera_at_frame(p, scene, 0);
    }();
    static constexpr double t = 20.0;

    // Sets no major or minor size; tests whose clearance depends on them fill them in afterwards.
    OverlayLabel at(double u, double v, LabelShape shape) const {
        const Point2 p = frame_to_image(camera, scene.background_pc, {u, v});
        OverlayLabel label;
        label.shape = std::move(shape);
        label.x = p[0];
        label.y = p[1];
        label.distance = scene.background_pc;
        return label;
    }
    std::pair<double, double> place(const OverlayLabel& label, double width) const {
        return place_label_text(label, camera, width, t, 640.0, 480.0);
    }
};

// Clearance is the shape's radius in frame pixels, but at least the text size, plus a gap of half
// the text size. The star mark gives 200 - 20 - 10 = 170. A user mark of radius 0 has its text
// just below instead, at 207.
TEST_F(PlacementFixture, TheTextSitsAboveTheShapeOrUnderAMarkWithoutRadius) {
    const double s = magnification(camera, scene.background_pc);
    const auto [x, y] = place(at(300.0, 200.0, StarMarkShape{}), 50.0);
    EXPECT_NEAR(x, 300.0, 1e-9);
    EXPECT_NEAR(y, 200.0 - t - 0.5 * t, 1e-9);
    EXPECT_NEAR(place(at(300.0, 200.0, UserMarkShape{0.0}), 50.0).second, 200.0 + 0.35 * t, 1e-9);
    EXPECT_NEAR(place(at(300.0, 200.0, UserMarkShape{30.0}), 50.0).second, 200.0 - 30.0 * s - 0.5 * t, 1e-9);
    OverlayLabel ellipse = at(300.0, 300.0, EllipseShape{90.0, 80.0, 40.0});
    ellipse.major = 80.0;
    ellipse.minor = 40.0;
    // The major axis upright: the clearance is the major semi-axis.
    EXPECT_NEAR(place(ellipse, 50.0).second, 300.0 - 80.0 * s - 0.5 * t, 1e-9);
    OverlayLabel circle = at(300.0, 300.0, CircleShape{5.0});
    circle.major = circle.minor = 5.0;  // smaller than the text: the text size is the clearance
    EXPECT_NEAR(place(circle, 50.0).second, 300.0 - t - 0.5 * t, 1e-9);
}

// The returned x is the middle of the text, so 100-pixel text keeps 50 pixels plus a 5-pixel
// margin from each side: x stays within 55 to 585, and y within 22 to 473. At a width of 630 both
// x limits meet at 320.
TEST_F(PlacementFixture, TheTextStaysInTheFrameOrIsCentred) {
    const auto [x, y] = place(at(2.0, 3.0, StarMarkShape{}), 100.0);
    EXPECT_NEAR(x, 0.25 * t + 50.0, 1e-9);
    EXPECT_NEAR(y, 1.1 * t, 1e-9);
    EXPECT_NEAR(place(at(639.0, 479.0, UserMarkShape{0.0}), 100.0).first, 640.0 - 50.0 - 0.25 * t, 1e-9);
    EXPECT_NEAR(place(at(639.0, 479.0, UserMarkShape{0.0}), 100.0).second, 480.0 - 0.35 * t, 1e-9);
    EXPECT_EQ(place(at(100.0, 100.0, StarMarkShape{}), 640.0 - 0.5 * t).first, 320.0);
}

// The opacity of one label at the focus in the last frame of a dolly that ends 90 pc in.
float last_frame_opacity(double distance, bool on_star) {
    Scene scene = test_scene::uniform_scene(640, 480, 0.1f);
    CameraPath path;
    path.focus = {319.5, 239.5};
    path.frame_size = {640, 480};
    path.frame_count = 2;
    // The move covers 0.9 of the 100 pc to the background.
    path.dolly = 0.9;
    LabelPlan plan{*draw::load_embedded_font()};
    plan.text_size = 20.0;
    OverlayLabel label;
    label.shape = StarMarkShape{};
    // At the focus the label stays clear of the edge fade, so only depth can change its opacity.
    label.x = 319.5;
    label.y = 239.5;
    label.distance = distance;
    label.on_star = on_star;
    plan.labels.push_back(label);
    plan.label_widths.push_back(10.0);
    struct NeverStop : base::CancelPoll {
        bool should_stop() override { return false; }
    } never;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(plan_label_layout(plan, path, scene, 1.0, never));
    EXPECT_EQ(plan.label_opacity.frame(0)[0], 1.0f);
    return plan.label_opacity.frame(1)[0];
}

// Growth is distance / (distance - 90): 95 / 5 = 19 and 100 / 10 = 10. For labels on stars the
// opacity is 2 - growth / 6 held within 0 to 1, so it falls from growth 6 and reaches 0 at 12;
// other labels ignore growth.
TEST(LabelFades, LabelsBehindTheCameraOrOnStarsFlownPastVanish) {
    EXPECT_EQ(last_frame_opacity(95.0, true), 0.0f);  // growth 19, past twice the fade start of 6
    EXPECT_EQ(last_frame_opacity(95.0, false), 1.0f);
    EXPECT_EQ(last_frame_opacity(100.0, true), static_cast<float>(2.0 - 10.0 / 6.0));  // growth 10
    EXPECT_EQ(last_frame_opacity(90.05, false), 0.0f);  // not more than 0.1 % in front of the camera
}

}  // namespace
}  // namespace vantu::parallax
