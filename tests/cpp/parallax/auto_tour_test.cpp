/*
 * Tests how catalogue objects become the stops of an automatic camera tour. Objects pass through
 * score_tour_candidate, which yields a scored target or nothing. Separately built targets are
 * given depths by assign_target_depths and then turned by plan_tour_stops into stops with hold,
 * travel, dolly, pan and zoom. The depth step must come before planning, since it updates the
 * targets in place and returns the depth limit the planner takes. The tests share one field
 * geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "parallax/tour/planned_stops.hpp"
#include "parallax/tour/tour_targets.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

namespace catalog = core::catalog;

const TourGeometry field(3000.0, 2000.0, 1920.0, 1080.0);

// Position and size are the same for every object, so scores differ just by what a test changes,
// such as designation or kind.
catalog::ObjectInField hit(std::string designation, std::uint8_t kind = 1) {
    catalog::ObjectInField object;
    object.object.designation = std::move(designation);
    object.object.kind = kind;
    object.x = 1500.0;
    object.y = 1000.0;
    object.semi_major_px = 30.0;
    object.semi_minor_px = 30.0;
    return object;
}

// A minimum of -INFINITY keeps low scores from being cut. If no target comes back, NAN is
// returned; it equals nothing, so the caller's comparison fails too, without reading an empty
// optional.
double score_of(const catalog::ObjectInField& object) {
    auto target = score_tour_candidate(object, field, -INFINITY);
    EXPECT_TRUE(target.has_value());
    return target ? target->score : NAN;
}

TEST(AutoTour, CatalogueBaseScores) {
    const std::vector<std::pair<const char*, double>> cases = {
        {"M 42", 1.0},   {"M42", 1.0},      {"m42", 1.0},     {" NGC 7000 ", 0.8}, {"IC 434", 0.7},
        {"Mel 111", 0.4}, {"Sh 2-155", 0.7}, {"Sh2-155", 0.7}, {"vdB 142", 0.7},    {"Ced 214", 0.7},
        {"UGC 12", 0.5}, {"Abell 85", 0.5}, {"LBN 437", 0.4}, {"LDN 1622", 0.3},   {"B 33", 0.3},
        {"Collinder 399", 0.4},
    };
    for (const auto& [designation, base] : cases) EXPECT_DOUBLE_EQ(score_of(hit(designation)), base) << designation;
    // With a designation from no listed catalogue, kind 7 scores 0.3; with an M designation the
    // same kind still scores 1.0, so the catalogue decides first.
    EXPECT_DOUBLE_EQ(score_of(hit("Lane 1", 7)), 0.3);
    EXPECT_DOUBLE_EQ(score_of(hit("M 1", 7)), 1.0);

    catalog::ObjectInField bright = hit("NGC 1");
    bright.object.magnitude = 4.0f;
    bright.object.common_name = "Bright";
    bright.object.major_axis_arcmin = 100.0f;
    // The sum is 1.3375: the NGC base of 0.8 plus additions of 0.1875, 0.2 and 0.15 once
    // magnitude, common name and size are set.
    EXPECT_DOUBLE_EQ(score_of(bright), 0.8 + 0.25 * 0.75 + 0.2 + 0.15);
    EXPECT_EQ(score_tour_candidate(bright, field, -INFINITY)->name, "NGC 1 (Bright)");
}

TEST(AutoTour, StarLikeAndUntouredKindsAreNeverCandidates) {
    // M carries the highest base score and the minimum is -INFINITY, so these refusals come from
    // the kind and not from the score.
    for (std::uint8_t kind : {9, 10, 13}) EXPECT_FALSE(score_tour_candidate(hit("M 1", kind), field, -INFINITY));
    EXPECT_FALSE(score_tour_candidate(hit("PGC 1"), field, 0.5));
}

TourTarget target_at(const char* name, double x, double y, double score) {
    TourTarget target;
    target.name = name;
    target.x = x;
    target.y = y;
    target.radius = 30.0;
    target.score = score;
    return target;
}

TEST(AutoTour, TargetInADepthPlaneIsFramedAtItsDepth) {
    Scene scene = test_scene::uniform_scene(64, 48, 0.1f);
    DepthPlane plane;
    // The mask covers columns 1400 to 1599 and rows 900 to 1099, so it contains the first target
    // at (1500, 1000) and not the second at (500, 500).
    plane.mask.x0 = 1400;
    plane.mask.y0 = 900;
    plane.mask.width = 200;
    plane.mask.height = 200;
    plane.mask.values.assign(200 * 200, 1.0f);
    plane.distance_pc = 50.0;
    scene.planes = std::make_shared<const std::vector<DepthPlane>>(std::vector<DepthPlane>{std::move(plane)});

    std::vector<TourTarget> targets = {target_at("in plane", 1500.0, 1000.0, 2.0),
                                       target_at("background", 500.0, 500.0, 1.0)};
    const double depth_limit = assign_target_depths(targets, scene);
    EXPECT_DOUBLE_EQ(depth_limit, 10.0);  // the reference distance 1000 over the background 100
    EXPECT_TRUE(targets[0].in_plane);
    // The plane's distance over the background's: 50 / 100.
    EXPECT_DOUBLE_EQ(targets[0].depth_ratio, 0.5);
    EXPECT_FALSE(targets[1].in_plane);

    const std::vector<PlannedStop> stops = plan_tour_stops(targets, field, 1.5, 1.0, depth_limit);
    // One stop for each of the two targets, plus an opening and a closing one.
    ASSERT_EQ(stops.size(), 4u);
    for (const PlannedStop& planned : stops) {
        if (planned.name != "in plane") {
            EXPECT_FALSE(planned.stop.depth.has_value());
            continue;
        }
        const TourStop& stop = planned.stop;
        ASSERT_TRUE(stop.depth.has_value());
        EXPECT_DOUBLE_EQ(*stop.depth, 50.0);
        const double view = *target_view(1500.0, 1000.0, 30.0, field);
        // At this dolly the zoom formula below gives exactly 1: with view 0.4 it is 0.3, and (0.5
        // - 0.3) / (0.5 * 0.4) = 1. The cap of 0.88 applies on top.
        const double top = std::min((1.0 - view) * 0.5, 0.88);
        bool candidate = stop.dolly == 0.0;
        // The planner may settle on any tenth of the top value, from the full amount down to 0.1
        // of it, so the test accepts the whole set and then rules out zero.
        for (int i = 0; i < 10; ++i) candidate = candidate || stop.dolly == (1.0 - i / 10.0) * top;
        EXPECT_TRUE(candidate) << stop.dolly;
        EXPECT_GT(stop.dolly, 0.0);
        // Pan and dolly share the move: whatever the dolly takes, the pan gives up.
        EXPECT_DOUBLE_EQ(stop.pan, 1.0 - stop.dolly);
        // Moving closer enlarges the target by itself, so less zoom is left to add. With view 0.4
        // and dolly 0.1 it is 0.4 / 0.2 = 2, against 2.5 with no dolly.
        EXPECT_DOUBLE_EQ(stop.zoom, std::max(1.0, (0.5 - stop.dolly) / (0.5 * view)));
    }
}

TEST(AutoTour, SingleTargetTourIsWholeTargetWhole) {
    // (1499.5, 999.5) is the midpoint of pixel indices 0 to 2999 and 0 to 1999, so the target
    // shares its centre with the whole view.
    const std::vector<PlannedStop> stops = plan_tour_stops({target_at("only", 1499.5, 999.5, 1.0)}, field, 2.0, 1.0, 1.0);
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_FALSE(stops[0].stop.place.has_value());
    EXPECT_EQ(stops[1].name, "only");
    EXPECT_FALSE(stops[2].stop.place.has_value());
    // The route ends at the centre it left: the shortest closing drift.
    EXPECT_DOUBLE_EQ(stops[2].stop.travel, 4.0);
    EXPECT_DOUBLE_EQ(stops[2].stop.hold, 6.0);
    EXPECT_DOUBLE_EQ(stops[1].stop.hold, 3.0);
}

}  // namespace
}  // namespace vantu::parallax
