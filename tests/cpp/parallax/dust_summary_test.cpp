#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parallax/pipeline/dust_summary.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

using namespace test_scene;

struct Notes final : base::ProgressSink {
    void report(const base::ProgressEvent& event) override {
        if (const auto* note = std::get_if<base::ProgressEvent::Note>(&event.value)) texts.emplace_back(note->message);
    }
    std::vector<std::string> texts;
};

TEST(DustSummary, GivenMapNoteCountsTheStarsItMoves) {
    const Scene scene = builder_scene();
    PreparationSummary summary;
    Notes notes;
    summarize_dust(scene, summary, &notes);
    // Cells: eleven at 0.8, one at 0.01; the plane-corner star moves too.
    ASSERT_EQ(notes.texts.size(), 1u);
    EXPECT_EQ(notes.texts[0],
              "dust from the given map: median transmission 80%, thickest 1%, opaque over 8% of the image; "
              "2 stars seen where it is opaque fly in front of the nebula");
    EXPECT_EQ(summary.dust_transmission, (std::pair{0.8f, 0.01f}));
    EXPECT_TRUE(summary.dust_from_map);
    EXPECT_EQ(summary.stars_before_dust, 2u);
}

Scene scene_with_dust(std::vector<float> values, std::vector<SceneStar> stars, bool from_map = true) {
    Scene scene = uniform_scene(64, 16, 0.5f);
    DustLayer dust;
    dust.width = 64;
    dust.height = 16;
    dust.cell = 16.0;
    dust.cols = values.size();
    dust.rows = 1;
    dust.values = std::move(values);
    dust.from_given_map = from_map;
    scene.dust = std::make_shared<const DustLayer>(std::move(dust));
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::move(stars));
    return scene;
}

TEST(DustSummary, MedianThickestAndOpaqueShareOfTheFigures) {
    // 0.02, 0.3, 0.6, 0.9 in grid order 0.6, 0.02, 0.9, 0.3; one star behind the opaque cell.
    const Scene one = scene_with_dust({0.6f, 0.02f, 0.9f, 0.3f}, {make_star(24.0, 8.0, 300.0, 3, 1.0f)});
    PreparationSummary summary;
    Notes notes;
    summarize_dust(one, summary, &notes);
    EXPECT_EQ(summary.dust_transmission, (std::pair{0.6f, 0.02f}));
    ASSERT_EQ(notes.texts.size(), 1u);
    EXPECT_EQ(notes.texts[0],
              "dust from the given map: median transmission 60%, thickest 2%, opaque over 25% of the image; "
              "1 star seen where it is opaque flies in front of the nebula");

    // A given distance is never counted; a star in front of the dust does not move.
    const Scene none = scene_with_dust({0.6f, 0.02f, 0.9f, 0.3f},
                                       {make_star(24.0, 8.0, 300.0, 3, 1.0f, true), make_star(24.0, 8.0, 50.0, 3, 1.0f)});
    notes.texts.clear();
    summarize_dust(none, summary, &notes);
    EXPECT_EQ(summary.stars_before_dust, 0u);
    EXPECT_TRUE(notes.texts[0].ends_with("; 0 stars seen where it is opaque fly in front of the nebula"));
}

TEST(DustSummary, StarCountDustAndNoDust) {
    const Scene counted = scene_with_dust({0.6f, 0.02f, 0.9f, 0.3f}, {make_star(24.0, 8.0, 300.0, 3, 1.0f)}, false);
    PreparationSummary summary;
    Notes notes;
    summarize_dust(counted, summary, &notes);
    ASSERT_EQ(notes.texts.size(), 1u);
    EXPECT_EQ(notes.texts[0], "dust from the star counts: median transmission 60%, thickest 2%");
    EXPECT_EQ(summary.stars_before_dust, 0u);
    EXPECT_FALSE(summary.dust_from_map);

    for (const Scene& clear : {uniform_scene(16, 16, 0.5f), scene_with_dust({}, {})}) {
        PreparationSummary untouched;
        notes.texts.clear();
        summarize_dust(clear, untouched, &notes);
        EXPECT_TRUE(notes.texts.empty());
        EXPECT_FALSE(untouched.dust_transmission);
    }
    summarize_dust(counted, summary, nullptr);
}

}  // namespace
}  // namespace vantu::parallax
