/*
 * Tests the searches that adjust a requested camera move until the view no longer runs past the
 * edge of the light. light_edge_flags turns a scene into a list of edge checks, path_passes judges
 * a path against them, and the fit functions search one number at a time through paths made by the
 * candidate makers. The fits run in order, zoom, lead, pan, then truck, each starting from the
 * path fitted so far. A StickyCancel shared by the calls ends the searches early, and
 * CountingCancel records how often it is polled.
 */
#include <gtest/gtest.h>

#include <vector>

#include "parallax/camera_fit/candidate_paths.hpp"
#include "parallax/camera_fit/fit_passes.hpp"
#include "parallax/camera_fit/light_edge_flags.hpp"
#include "parallax/camera_fit/sticky_cancel.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

using namespace test_scene;

// Says stop from its `stop_at`-th call on, counting every call.
struct CountingCancel final : base::CancelPoll {
    // The default of 2^30 calls is far beyond what a test makes, so such an object acts as one
    // that never stops.
    explicit CountingCancel(int stop_at = 1 << 30) : stop_at(stop_at) {}
    // The count goes up before the comparison: with stop_at = 2 the first call returns false and
    // the second returns true.
    bool should_stop() override { return ++calls >= stop_at; }
    int stop_at;
    int calls = 0;
};

TEST(LightEdgeFlags, ImageWideEntriesThenPlanesLitToAnEdge) {
    const Scene scene = builder_scene();
    const std::vector<EdgeCheck> checks = light_edge_flags(scene);
    ASSERT_EQ(checks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(checks[i].left && checks[i].top && checks[i].right && checks[i].bottom);
        EXPECT_FALSE(checks[i].fade_aware);
    }
    EXPECT_EQ(checks[0].distance, 100.0);
    EXPECT_EQ(checks[1].distance, 400.0);
    EXPECT_EQ(checks[2].distance, 300.0);
    // The plane's light lies on the left image edge only.
    EXPECT_EQ(checks[3].distance, 50.0);
    EXPECT_TRUE(checks[3].left);
    EXPECT_FALSE(checks[3].top || checks[3].right || checks[3].bottom);
    EXPECT_TRUE(checks[3].fade_aware);

    // Lit at the edge only by pixels at or below 5 % of the mean under the mask: no entry.
    Scene dim_edge = builder_scene();
    DepthPlane plane = builder_plane();
    LightImage light = uniform_light(20, 16, {1.0f, 1.0f, 1.0f});
    // Index y * 20 is column 0 of row y in the 20-wide image, so the left edge drops to 0.01 while
    // the rest stays at 1.
    for (std::size_t y = 0; y < 16; ++y) light.pixels[y * 20] = {0.01f, 0.01f, 0.01f};
    plane.levels = {light};
    // The scene holds its planes as a shared constant vector, so the altered plane goes in as a
    // new vector and not by editing the old one.
    dim_edge.planes = std::make_shared<const std::vector<DepthPlane>>(std::vector<DepthPlane>{plane});
    EXPECT_EQ(light_edge_flags(dim_edge).size(), 3u);
    // Reaching the right and bottom edges instead.
    plane.levels = {uniform_light(20, 16, {1.0f, 1.0f, 1.0f})};
    // 44 + 20 = 64 and 32 + 16 = 48 are where the light ends on the right and at the bottom.
    plane.origin_x = 44;
    plane.origin_y = 32;
    dim_edge.planes = std::make_shared<const std::vector<DepthPlane>>(std::vector<DepthPlane>{plane});
    const std::vector<EdgeCheck> corner = light_edge_flags(dim_edge);
    ASSERT_EQ(corner.size(), 4u);
    EXPECT_TRUE(corner[3].right && corner[3].bottom && !corner[3].left && !corner[3].top);
}

// Hard requests over a uniformly lit background, fitted in the order filming runs them.
TEST(FitPasses, SingleMoveSearchesEndOnPassingValues) {
    const Scene scene = uniform_scene(160, 120, 0.5f);
    const std::vector<EdgeCheck> checks = light_edge_flags(scene);
    CameraPath asked;
    // A focus this close to the top left corner of a 160x120 scene leaves little room around the
    // view, so the requested move has to be cut back.
    asked.focus = {12.0, 10.0};
    asked.frame_size = {32, 24};
    asked.frame_count = 24;
    asked.dolly = 0.8;
    asked.pan = 1.0;
    asked.truck = {0.3, 0.0};
    asked.zoom = 1.0;
    asked.start = FilmStart::whole;
    CountingCancel never;
    StickyCancel cancel(never);

    // The zoom is fitted first on a path with no lead and no truck, which gives the later fits a
    // passing start.
    const double zoom = fit_scale_up([&](double v) { return still_zoom_path(asked, v); }, asked.zoom, scene, checks, cancel);
    EXPECT_TRUE(path_passes(still_zoom_path(asked, zoom), scene, checks, cancel));
    const double lead = fit_fraction([&](double v) { return lead_fraction_path(asked, zoom, v); }, scene, checks, cancel);
    // A fit returns a number and not a path, so the path is rebuilt from it before being checked
    // and handed on.
    CameraPath fitted = lead_fraction_path(asked, zoom, lead);
    EXPECT_TRUE(path_passes(fitted, scene, checks, cancel));
    // The fraction applies to the requested pan, taken from asked, while everything else comes
    // from fitted; the truck step below follows the same pattern.
    const double pan = fit_fraction([&](double v) { return pan_fraction_path(fitted, asked, v); }, scene, checks, cancel);
    fitted = pan_fraction_path(fitted, asked, pan);
    EXPECT_TRUE(path_passes(fitted, scene, checks, cancel));
    const double truck = fit_fraction([&](double v) { return truck_fraction_path(fitted, asked, v); }, scene, checks, cancel);
    fitted = truck_fraction_path(fitted, asked, truck);
    EXPECT_TRUE(path_passes(fitted, scene, checks, cancel));
    EXPECT_LT(truck, 1.0);  // 0.3 of the distance sideways cannot stay inside
    EXPECT_GE(zoom, 1.0);
    // A cancelled search also returns a number, so this shows that the values above came from
    // completed searches.
    EXPECT_FALSE(cancel.stopped());

    // A start that already passes comes back unchanged, even below 1; a search that never
    // passes ends at its cap, and a fraction at 0.
    CameraPath centred = asked;
    // The exact centre of 160x120 pixels, (160 - 1) / 2 and (120 - 1) / 2, where the view has
    // equal room on opposite sides.
    centred.focus = {79.5, 59.5};
    centred.dolly = 0.0;
    const double still = fit_scale_up([&](double v) { return still_zoom_path(centred, v); }, 0.5, scene, checks, cancel);
    EXPECT_EQ(still, 0.5);
    const std::vector<EdgeCheck> impossible = {{100.0, true, true, true, true, false}, {-1.0, true, true, true, true, false}};
    // The cap is relative to the starting value: 64 * 2.0 = 128.
    EXPECT_EQ(fit_scale_up([&](double v) { return still_zoom_path(asked, v); }, 2.0, scene, impossible, cancel), 128.0);
    EXPECT_EQ(fit_fraction([&](double v) { return truck_fraction_path(fitted, asked, v); }, scene, impossible, cancel), 0.0);
}

TEST(FitPasses, TourZoomFitRaisesOnlyFailingStopsWithinTheirCap) {
    const Scene scene = uniform_scene(400, 300, 0.5f);
    const std::vector<EdgeCheck> checks = light_edge_flags(scene);
    CameraPath path;
    path.frame_size = {32, 24};
    path.frame_count = 40;
    path.zoom = 1.0;
    // The final argument is the zoom of the stop, 4 for all three, so a raised value can be told
    // apart below.
    FilmedStop turned = stop_at(58, 150, 1, 3, 4.0);
    turned.rotate = 0.6;  // this near the left edge, the turned view shows past it
    path.stops = {stop_at(200, 150, 1, 0, 4.0), turned, stop_at(200, 150, 1, 3, 4.0)};
    CountingCancel never;
    StickyCancel cancel(never);
    const std::optional<CameraPath> fitted = tour_zoom_fit(path, scene, checks, cancel);
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(path_passes(*fitted, scene, checks, cancel));
    EXPECT_EQ(fitted->stops[0].zoom, 4.0);
    EXPECT_EQ(fitted->stops[2].zoom, 4.0);
    EXPECT_GT(fitted->stops[1].zoom, 4.0);
    // The cap is 1.5 times the requested zoom, 1.5 * 4 = 6.
    EXPECT_LE(fitted->stops[1].zoom, 6.0);
    // A stop so near the edge that 1.5 × its zoom cannot hide the turn: no fit.
    path.stops[1].x = 20;
    // One stop that cannot be fitted leaves the whole tour without a result; no partly fitted path
    // comes back.
    EXPECT_FALSE(tour_zoom_fit(path, scene, checks, cancel));
}

TEST(FitPasses, OnceStoppedEveryCandidateFailsWithoutAskingAgain) {
    const Scene scene = uniform_scene(64, 48, 0.5f);
    const std::vector<EdgeCheck> checks = light_edge_flags(scene);
    CameraPath path = single_move(8);
    path.zoom = 1.0;
    // The second poll answers stop. The first path check therefore passes and the next fails,
    // though the path is unchanged.
    CountingCancel inner(2);
    StickyCancel cancel(inner);
    EXPECT_TRUE(path_passes(path, scene, checks, cancel));
    EXPECT_FALSE(path_passes(path, scene, checks, cancel));
    EXPECT_TRUE(cancel.stopped());
    // The return values equal those of a search that found nothing, the cap of 64 * 1.0 and a
    // fraction of 0, so a caller must consult stopped() to tell the two apart.
    EXPECT_EQ(fit_scale_up([&](double v) { return still_zoom_path(path, v); }, 1.0, scene, checks, cancel), 64.0);
    EXPECT_EQ(fit_fraction([&](double v) { return lead_fraction_path(path, 1.0, v); }, scene, checks, cancel), 0.0);
    CameraPath tour = path;
    tour.stops = {stop_at(30, 20, 1, 0), stop_at(20, 30, 1, 2)};
    EXPECT_FALSE(tour_zoom_fit(tour, scene, checks, cancel));
    // StickyCancel remembers the answer: the two fits and the tour fit after the stop added no
    // polls.
    EXPECT_EQ(inner.calls, 2);
}

TEST(CandidatePaths, MakersReplaceOnlyTheirFields) {
    CameraPath path = single_move();
    path.pan = 0.8;
    path.truck = {0.2, -0.1};
    path.lead = 0.5;
    // With a depth ratio of its own, this stop must keep its pan when the pans are scaled; the
    // plain stop beside it shows the scaling.
    FilmedStop own_depth = stop_at(1, 2, 1, 1);
    own_depth.pan = 0.6;
    own_depth.depth_ratio = 2.0;
    FilmedStop plain = stop_at(3, 4, 1, 1);
    plain.pan = 0.6;
    path.stops = {plain, own_depth};
    // Multiplying by 0.5 just lowers the binary exponent, so the products here are exact and plain
    // equality works: 0.6 gives exactly 0.3.
    const CameraPath scaled = pan_scaled(path, 0.5);
    EXPECT_EQ(scaled.stops[0].pan, 0.3);
    EXPECT_EQ(scaled.stops[1].pan, 0.6);
    // The makers return changed copies; the source path must stay as it was, since the searches
    // build many candidates from it.
    EXPECT_EQ(path.stops[0].pan, 0.6);
    const CameraPath lead = lead_fraction_path(path, 1.7, 0.5);
    // Half of the requested lead of 0.5. The pan is cleared at the same time, so the pan fit can
    // bring it back later as a share of the original 0.8.
    EXPECT_EQ(lead.lead, 0.25);
    EXPECT_EQ(lead.zoom, 1.7);
    EXPECT_EQ(lead.pan, 0.0);
    // The amounts come from the second path, the request: half of {0.2, -0.1}, whatever truck the
    // first path holds.
    EXPECT_EQ(truck_fraction_path(lead, path, 0.5).truck, (std::array<double, 2>{0.1, -0.05}));
    EXPECT_EQ(pan_fraction_path(lead, path, 0.5).pan, 0.4);
    // The pan is cleared in the stops as well, while the new zoom is set on the path itself.
    EXPECT_EQ(unpanned_zoom_path(path, 3.0).stops[0].pan, 0.0);
    EXPECT_EQ(unpanned_zoom_path(path, 3.0).zoom, 3.0);
    const CameraPath still = still_zoom_path(path, 2.0);
    EXPECT_EQ(still.lead, 0.0);
    EXPECT_EQ(still.truck, (std::array<double, 2>{0.0, 0.0}));
}

}  // namespace
}  // namespace vantu::parallax
