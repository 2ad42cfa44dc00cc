// The summary's median and MAD against a sort of the deviations, on samples with repeats,
// signed zeros, values whose deviations overflow and sizes from one up; the auto-mtf curve
// from selected ranks against the one from the sorted summary.
#include "stretch/stretch_analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/total_order.hpp"

namespace vantu::stretch {
namespace {

// The reference sorts twice and takes element size / 2 both times, so an even count uses the upper
// of the two middle values, not their average. For 1, 2, 3, 10 the median is 3, the deviations
// sort to 0, 1, 2, 7, and the result is 2.
float sorted_mad(std::vector<float> values) {
    std::sort(values.begin(), values.end(), [](float a, float b) { return base::total_order_less(a, b); });
    const float median = values[values.size() / 2];
    std::vector<float> deviations;
    // The subtraction stays in float, so 3e38 against a median of -3e38 gives infinity, and the
    // summary must arrive at the same.
    for (const float value : values) deviations.push_back(std::fabs(value - median));
    std::sort(deviations.begin(), deviations.end(), [](float a, float b) { return base::total_order_less(a, b); });
    return deviations[values.size() / 2];
}

std::vector<float> samples(std::mt19937& random, std::size_t size, int kind) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> few(-3, 3);
    const float specials[] = {0.0f, -0.0f, 3e38f, -3e38f, 1e-40f, 1.0f};
    std::vector<float> out(size);
    for (float& value : out) {
        switch (kind) {
            case 0: value = unit(random); break;
            case 1: value = static_cast<float>(few(random)) * 0.25f; break;  // many repeats
            // About half the values are a special taken as it is, and the rest are scaled towards
            // zero, which mixes exact ties and signed zeros with magnitudes from subnormal to
            // nearly the largest float.
            default: value = specials[random() % std::size(specials)] * (random() % 2 ? 1.0f : unit(random)); break;
        }
    }
    return out;
}

TEST(SampleSummary, MadIsTheMiddleOfTheSortedDeviations) {
    std::mt19937 random(3);
    for (const std::size_t size : {1, 2, 3, 4, 5, 8, 33, 1000, 4097, 70001})
        for (int kind = 0; kind < 3; ++kind)
            for (int repeat = 0; repeat < 3; ++repeat) {
                const std::vector<float> values = samples(random, size, kind);
                auto summary = summarize_samples(values, "image");
                ASSERT_TRUE(summary.has_value());
                // The MAD is narrowed to float because the reference works in float. Comparing
                // bits also holds when both are infinite.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(summary->mad)),
                          std::bit_cast<std::uint32_t>(sorted_mad(values)))
                    << "size " << size << " kind " << kind;
                ASSERT_TRUE(std::is_sorted(summary->sorted_samples.begin(), summary->sorted_samples.end(),
                                           [](float a, float b) { return base::total_order_less(a, b); }));
            }
}

// The same bits of every field, or both the identity.
void expect_same_curve(const StretchCurve& selected, const StretchCurve& sorted) {
    // If the curves hold different alternatives, this assertion leaves the helper before std::get
    // could throw. It returns only from the helper, so the calling test goes on to its next model.
    ASSERT_EQ(selected.index(), sorted.index());
    if (const auto* mtf = std::get_if<MtfCurve>(&sorted)) {
        const MtfCurve& other = std::get<MtfCurve>(selected);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(other.shadows), std::bit_cast<std::uint32_t>(mtf->shadows));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(other.highlights), std::bit_cast<std::uint32_t>(mtf->highlights));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(other.midtone), std::bit_cast<std::uint64_t>(mtf->midtone));
    }
}

// The curve built from a few selected ranks must match, bit for bit, the one built from fully
// sorted samples, so the two paths have to drop the same samples and round alike.
TEST(SampleSummary, AutoMtfCurveOfSelectedRanksIsTheSortedSummarysCurve) {
    std::mt19937 random(11);
    const AutoMtfModel models[] = {{0.2, -2.8}, {0.25, 0.0}, {0.0, -0.5}};
    for (const std::size_t size : {1, 2, 5, 33, 4097, 70001, 300007})
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<float> values = samples(random, size, kind);
            // NaNs start at index 1, so the first sample stays finite and even a set of size 1 has
            // something to summarize.
            for (std::size_t i = 1; i < size; i += 7) values[i] = std::numeric_limits<float>::quiet_NaN();
            values.push_back(std::numeric_limits<float>::infinity());
            // Medians above one half take the other branch of the curve.
            std::vector<float> bright = values;
            // Samples in 0 to 1 land in 0.75 to 1. The factor also keeps the large values finite,
            // and the infinity added above becomes negative, so both signs of infinity are met.
            for (float& value : bright) value = 1.0f - value * 0.25f;
            for (const std::vector<float>* set : {&values, &bright}) {
                auto summary = summarize_samples(*set, "image");
                for (const AutoMtfModel& model : models) {
                    auto sorted = curve_from_summary(model, *summary);
                    auto selected = auto_mtf_curve_of_samples(model, *set);
                    ASSERT_TRUE(sorted.has_value() && selected.has_value());
                    expect_same_curve(*selected, *sorted);
                }
            }
        }
}

TEST(SampleSummary, AutoMtfCurveOfNoFiniteSampleIsRefused) {
    const std::vector<float> none{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    auto curve = auto_mtf_curve_of_samples({0.2, -2.8}, none);
    ASSERT_FALSE(curve.has_value());
    // The expected text comes from the summary itself, so both entry points must refuse such
    // samples in the same words.
    EXPECT_EQ(curve.error().message, summarize_samples(none, "image").error().message);
}

}  // namespace
}  // namespace vantu::stretch
