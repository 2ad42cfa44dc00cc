/*
 * Condenses the scene's dust into a median and a lowest transmission, counts the stars whose
 * effective distance differs from their own, and hands both to the summary and to one progress
 * note. A layer from a given map gets the longer wording, with the opaque share and the star
 * count; one from star counts gets the two percentages alone.
 */
#include "parallax/pipeline/dust_summary.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/float_text.hpp"
#include "base/total_order.hpp"
#include "parallax/compose/star_distance_rule.hpp"

namespace vantu::parallax {
namespace {

std::string percent(float value) { return base::format_fixed(static_cast<double>(value), 0) + "%"; }

}  // namespace

void summarize_dust(const Scene& scene, PreparationSummary& summary, base::ProgressSink* progress) {
    const DustLayer* dust = scene_dust(scene);
    if (dust == nullptr) return;
    std::vector<float> values = dust->values;
    // A plain < on floats stops being a valid sort order once a NaN is present, so keys are
    // compared instead.
    std::sort(values.begin(), values.end(), [](float a, float b) { return base::total_order_key(a) < base::total_order_key(b); });
    // Low transmission means thick dust, so the smallest value is the thickest cell. front() needs
    // at least one value.
    const float thickest = values.front();
    // An even count takes the upper of the two middle values: four values give index 2, the third
    // smallest.
    const float median = values[values.size() / 2];
    const auto opaque = static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [](float v) { return v <= 0.05f; }));

    std::size_t moved = 0;
    for (const SceneStar& star : *scene.stars)
        if (effective_star_distance(scene, star) != star.distance_pc) ++moved;

    summary.dust_transmission = std::pair{median, thickest};
    summary.dust_from_map = dust->from_given_map;
    summary.stars_before_dust = moved;

    std::string note;
    if (dust->from_given_map) {
        // With 30 of 120 cells at or below 0.05 this is 25 percent.
        const float opaque_share = 100.0f * static_cast<float>(opaque) / static_cast<float>(values.size());
        note = "dust from the given map: median transmission " + percent(100.0f * median) + ", thickest " +
               percent(100.0f * thickest) + ", opaque over " + percent(opaque_share) + " of the image; " +
               std::to_string(moved) + " star" + (moved == 1 ? "" : "s") + " seen where it is opaque fl" +
               (moved == 1 ? "ies" : "y") + " in front of the nebula";
    } else {
        note = "dust from the star counts: median transmission " + percent(100.0f * median) + ", thickest " +
               percent(100.0f * thickest);
    }
    base::report_note(progress, note);
}

}  // namespace vantu::parallax
