#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/restrict_false_positive.hpp"
#include "draw/text/text_drawing.hpp"
#include "parallax/film/film_overlay.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

struct Recorder : base::ProgressSink {
    std::vector<std::string> notes, warnings;
    void report(const base::ProgressEvent& event) override {
        if (const auto* note = std::get_if<base::ProgressEvent::Note>(&event.value)) notes.emplace_back(note->message);
        if (const auto* warning = std::get_if<base::ProgressEvent::Warning>(&event.value))
            warnings.emplace_back(warning->message);
    }
};

struct NeverStop : base::CancelPoll {
    bool should_stop() override { return false; }
};

struct FilmOverlayTest : ::testing::Test {
    PreparedScene prepared = [] {
        PreparedScene p;
        p.scene = test_scene::uniform_scene(640, 480, 0.1f);
        p.wcs.cd = {-2.0 / 3600.0, 0.0, 0.0, 2.0 / 3600.0};
        p.width = 640;
        p.height = 480;
        return p;
    }();
    CameraPath path = [] {
        CameraPath c;
        c.focus = {319.5, 239.5};
        c.frame_size = {1280, 720};
        c.frame_count = 5;
        return c;
    }();
    FilmOptions film;
    PreparationSummary summary;
    Recorder sink;
    NeverStop never;

    std::expected<std::optional<LabelPlan>, ParallaxError> plan() {
        return plan_film_overlay(prepared, film, {}, path, summary, &sink, never);
    }
};

TEST_F(FilmOverlayTest, NothingToShowGivesNoPlan) {
    const auto planned = plan();
    ASSERT_TRUE(planned);
    EXPECT_FALSE(planned->has_value());
    EXPECT_TRUE(sink.warnings.empty());
}

TEST_F(FilmOverlayTest, UserLabelsAreMeasuredAndMissingCharactersNamedOnce) {
    film.labels = {{"Cave \u4E2D", 100.0, 100.0, 0.0}, {"\u4E2D\u00A0\u2603 \"q\"", 300.0, 200.0, 5.0}};
    film.watermark = "made with vantu";
    film.label_color = {1, 2, 3};
    const auto planned = plan();
    ASSERT_TRUE(planned && planned->has_value());
    const LabelPlan& plan = **planned;
    EXPECT_EQ(plan.text_size, 720.0 / 42.0);
    EXPECT_EQ(plan.line_width, 1.2);
    EXPECT_DOUBLE_EQ(plan.plate_scale, 2.0);
    EXPECT_EQ(plan.overlay_density, 0.6);
    ASSERT_EQ(plan.labels.size(), 2u);
    EXPECT_EQ(plan.label_widths[0], draw::measure_text_width(plan.fonts.regular, plan.text_size, 0.0, "Cave \u4E2D"));
    EXPECT_EQ(plan.labels[1].distance, prepared.scene.background_pc);
    EXPECT_EQ(plan.labels[1].colour, (Rgb8{1, 2, 3}));
    EXPECT_EQ(plan.label_opacity.frames(), 5u);
    ASSERT_EQ(sink.warnings.size(), 1u);
    EXPECT_EQ(sink.warnings[0],
              "the labels' typeface (Inter, Latin and Greek letters) has no \"\u4E2D\", \"\u2603\"; they are left blank");
}

TEST_F(FilmOverlayTest, AMissingCatalogIsOnlyAWarning) {
    film.overlay = true;
    film.labels = {{"here", 100.0, 100.0, 0.0}};
    prepared.objects = "/nonexistent/vantu/objects.bin";
    summary.labelled_objects = 7;
    const auto planned = plan();
    ASSERT_TRUE(planned && planned->has_value());
    EXPECT_EQ((*planned)->labels.size(), 1u);
    ASSERT_EQ(sink.warnings.size(), 1u);
    EXPECT_EQ(sink.warnings[0], "no catalogued objects labelled: labelling objects needs the object catalog: "
                                "object catalog /nonexistent/vantu/objects.bin does not exist");
    EXPECT_EQ(summary.labelled_objects, 7u);
}

TEST_F(FilmOverlayTest, AStopEndsFilming) {
    VANTU_NO_FALSE_RESTRICT_WARNING(film.watermark = "w";)
    struct Stop : base::CancelPoll {
        bool should_stop() override { return true; }
    } stop;
    const auto planned = plan_film_overlay(prepared, film, {}, path, summary, &sink, stop);
    ASSERT_FALSE(planned);
    EXPECT_EQ(parallax_error_text(planned.error()), "stopped before finishing");
}

}  // namespace
}  // namespace vantu::parallax
