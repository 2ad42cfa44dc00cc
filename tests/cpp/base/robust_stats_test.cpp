/*
 * Holds the selection-based medians and absolute deviations to plain references that sort a copy
 * under the total order. Samples are built to be hard for selection, with ties, outliers,
 * infinities, NaNs of both signs and misleading sample positions. Results are compared through
 * their order keys, so a wrong zero sign or NaN sign fails too. The in-place variant must also
 * leave the same values in the span, in whatever order.
 */
#include "base/robust_stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/total_order.hpp"

namespace vantu::base {
namespace {

// Median by a full sort under the total order: what selection must reproduce bit for bit.
template <class Float>
Float sorted_median(std::vector<Float> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end(), [](Float a, Float b) { return total_order_less(a, b); });
    const std::size_t half = values.size() / 2;
    if (values.size() % 2 == 1) return values[half];
    // The sum comes first and is then halved. Another form, such as halving each term, could round
    // or overflow differently and break the comparison of bits.
    return (values[half - 1] + values[half]) * Float(0.5);
}

// A float vector picks this overload over the template below, which serves the doubles. Index size
// / 2 is the upper of two middles: index 2 of four values.
float sorted_upper_middle(std::vector<float> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end(), [](float a, float b) { return total_order_less(a, b); });
    return values[values.size() / 2];
}

template <class Float>
Float sorted_upper_middle(std::vector<Float> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end(), [](Float a, Float b) { return total_order_less(a, b); });
    return values[values.size() / 2];
}

template <class Float>
std::vector<Float> mixed_sample(std::size_t n, std::mt19937& random) {
    // Noise around a level, a few outliers, exact ties, signed zeros, infinities and NaNs.
    std::normal_distribution<Float> noise(1000, 10);
    // Of 100 kinds, 80 give noise in steps of a quarter (1000.13 becomes 1000.25), 5 outliers near
    // 61000, 3 zeros, 3 infinities, 3 NaNs and 6 values near -1000. Within the zeros, infinities
    // and NaNs an odd kind gives the positive sign, so 89 is +inf and 88 is -inf.
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<Float> values(n);
    for (Float& v : values) {
        const int kind = pick(random);
        if (kind < 80) v = std::round(noise(random) * 4) / 4;
        else if (kind < 85) v = 60000 + noise(random);
        else if (kind < 88) v = kind % 2 ? Float(0.0) : Float(-0.0);
        else if (kind < 91) v = std::numeric_limits<Float>::infinity() * (kind % 2 ? 1 : -1);
        else if (kind < 94) v = std::copysign(std::numeric_limits<Float>::quiet_NaN(), kind % 2 ? 1.0 : -1.0);
        else v = -noise(random);
    }
    return values;
}

template <class Float>
std::vector<Float> deviations(std::vector<Float> values, Float center) {
    // fabs clears the sign, so both infinities become +inf and NaNs of either sign rank above
    // them. Non-finite input thus gathers at the top of the deviations.
    for (Float& v : values) v = std::fabs(v - center);
    return values;
}

template <class Float>
void expect_same_bits(Float a, Float b, std::size_t n) {
    // Equal keys mean equal bits. Plain == would accept -0.0 for 0.0 and reject two identical
    // NaNs. `n` serves the failure message alone.
    EXPECT_EQ(total_order_key(a), total_order_key(b)) << "n=" << n << " got " << a << " want " << b;
}

TEST(RobustStats, MedianMatchesSortedMedianBitForBit) {
    std::mt19937 random(7);
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 31u, 32u, 33u, 64u, 100u, 4095u, 4096u, 20001u}) {
        for (int round = 0; round < 5; ++round) {
            auto floats = mixed_sample<float>(n, random);
            // `original` names the same vector rather than a copy. The sorting helpers take their
            // argument by value, so they leave it as it is.
            const auto& original = floats;
            expect_same_bits(median(std::span(floats)), sorted_median(original), n);
            expect_same_bits(upper_middle_median(std::span(floats)), sorted_upper_middle(original), n);
            expect_same_bits(median_absolute_deviation(std::span(floats), 1000.0f),
                             sorted_median(deviations(original, 1000.0f)), n);
            auto doubles = mixed_sample<double>(n, random);
            const auto& original_doubles = doubles;
            expect_same_bits(median(std::span(doubles)), sorted_median(original_doubles), n);
            expect_same_bits(upper_middle_median(std::span(floats)), sorted_upper_middle(original), n);
            expect_same_bits(upper_middle_median(std::span(doubles)), sorted_upper_middle(original_doubles), n);
            expect_same_bits(median_absolute_deviation(std::span(doubles), 999.5),
                             sorted_median(deviations(original_doubles, 999.5)), n);
        }
    }
}

template <class Float>
std::vector<Float> total_order_sorted(std::vector<Float> values) {
    std::sort(values.begin(), values.end(), [](Float a, Float b) { return total_order_less(a, b); });
    return values;
}

// In place: the same bits, and the span still holds its values (the noise estimate reuses
// them), also where the regularly spaced samples misrepresent the rest or the order is sorted.
TEST(RobustStats, UpperMiddleInPlaceKeepsTheValues) {
    std::mt19937 random(11);
    std::vector<std::vector<float>> cases;
    for (std::size_t n : {33u, 4096u, 70001u}) cases.push_back(mixed_sample<float>(n, random));
    // Sets read through a window and sets permuted in place.
    for (std::size_t n : {70001u, 20001u}) {
        // For n = 70001 this overwrites 1093 evenly spaced values, under 2% of the set. A sample
        // taken at those places sees nothing but 1e30, while the true middle stays among the
        // ordinary values.
        std::vector<float> misleading = mixed_sample<float>(n, random);
        const std::size_t sampled = n / 64;
        for (std::size_t i = 0; i < sampled; ++i) misleading[i * n / sampled] = 1e30f;
        cases.push_back(misleading);
    }
    std::vector<float> descending = total_order_sorted(mixed_sample<float>(70001, random));
    std::reverse(descending.begin(), descending.end());
    cases.push_back(descending);
    // A range wider than the largest float.
    std::vector<float> extremes(5000);
    // The ends lie about 6e38 apart, beyond the largest float of about 3.4e38, so subtracting them
    // as floats gives infinity. Half of the 5000 values are negative, so index 2500 is the
    // smallest positive one, about 2.982e38.
    for (std::size_t i = 0; i < extremes.size(); ++i)
        extremes[i] = (i % 2 ? 3e38f : -3e38f) * (1.0f - float(i % 7) * 1e-3f);
    cases.push_back(extremes);
    for (const auto& original : cases) {
        // The call may reorder its span, so it works on a copy and `original` stays available for
        // the reference.
        auto values = original;
        expect_same_bits(upper_middle_median_in_place(std::span(values)), sorted_upper_middle(original),
                         original.size());
        // Sorting both sides removes the order, so this checks that no value was lost, repeated or
        // altered.
        const auto before = total_order_sorted(original), after = total_order_sorted(values);
        ASSERT_EQ(before.size(), after.size());
        // The third argument here is the position, so a failure prints the index after "n=" rather
        // than the set's size.
        for (std::size_t i = 0; i < before.size(); ++i) expect_same_bits(after[i], before[i], i);
    }
}

// Sets large enough to be tallied on the pool, with an odd and an even count, and one whose
// sampled values all lie far above the rest, so the first window misses.
TEST(RobustStats, LargeSetsMatchSortedMedianBitForBit) {
    std::mt19937 random(13);
    for (std::size_t n : {1200001u, 1200000u}) {
        const auto floats = mixed_sample<float>(n, random);
        expect_same_bits(median(std::span(floats)), sorted_median(floats), n);
        auto doubles = mixed_sample<double>(n, random);
        expect_same_bits(median(std::span<const double>(doubles)), sorted_median(doubles), n);
        // 1200000 / 64 is 18750, so the cap of 16384 applies. That is about 1.4% of the set, too
        // few to carry the median up to 1e300.
        const std::size_t sampled = std::min<std::size_t>(n / 64, 1 << 14);
        for (std::size_t i = 0; i < sampled; ++i) doubles[i * n / sampled] = 1e300;
        expect_same_bits(median(std::span<const double>(doubles)), sorted_median(doubles), n);
        auto in_place = floats;
        expect_same_bits(upper_middle_median_in_place(std::span(in_place)), sorted_upper_middle(floats), n);
    }
}

TEST(RobustStats, MedianOfUniformAndNarrowSets) {
    std::vector<float> flat(4096, 3.5f);
    EXPECT_EQ(median(std::span(flat)), 3.5f);
    // Neighbouring floats only: the histogram must narrow to single keys.
    std::vector<float> ulps;
    for (int i = 0; i < 1000; ++i) ulps.push_back(std::nextafter(1.0f, 2.0f) * (i % 2 ? 1.0f : 0.0f) + 1.0f);
    const auto expected = sorted_median(ulps);
    EXPECT_EQ(median(std::span(ulps)), expected);
    // Positive NaNs rank above +inf: a majority of them makes the median NaN.
    std::vector<float> mostly_nan(101, std::numeric_limits<float>::quiet_NaN());
    // 50 entries become numbers and 51 stay NaN, so index 50, the middle of 101, is the first NaN.
    for (int i = 0; i < 50; ++i) mostly_nan[i] = float(i);
    EXPECT_TRUE(std::isnan(median(std::span(mostly_nan))));
}

TEST(RobustStats, UpperMiddleMedianTakesTheUpperOfTwoMiddles) {
    // Sorted, these are 1, 2, 3, 4, and index 4 / 2 = 2 holds 3, where the ordinary median would
    // be 2.5.
    std::vector<float> even{4.0f, 1.0f, 3.0f, 2.0f};
    EXPECT_EQ(upper_middle_median(std::span(even)), 3.0f);
    std::vector<double> odd{5.0, 1.0, 3.0};
    EXPECT_EQ(upper_middle_median(std::span(odd)), 3.0);
    EXPECT_EQ(upper_middle_median(std::span<const float>()), 0.0f);
}

TEST(RobustStats, MedianAbsoluteDeviation) {
    // The distances from 3 are 2, 1, 0, 1 and 97, with 1 in the middle, so the outlier has no
    // pull. The even set below gives 2, 1, 1 and 5, and the mean of the middle 1 and 2 is 1.5.
    std::vector<float> values{1.0f, 2.0f, 3.0f, 4.0f, 100.0f};
    EXPECT_EQ(median_absolute_deviation(std::span(values), 3.0f), 1.0f);
    std::vector<double> even{1.0, 2.0, 4.0, 8.0};
    EXPECT_EQ(median_absolute_deviation(std::span(even), 3.0), 1.5);
}

}  // namespace
}  // namespace vantu::base

namespace vantu::base {
namespace {

// These variants return no value for empty input, unlike upper_middle_median, which returns 0. The
// distances from 3 in `spread` have the median 1, so the result is the bare factor, and exact
// equality with 1.4826 fails if it passed through a float.
TEST(OptionalRobustStats, EmptyMeansNoneAndScalingIsInDoublePrecision) {
    EXPECT_FALSE(median_f64({}).has_value());
    EXPECT_FALSE(mad_sigma_f64({}, 1.0).has_value());
    EXPECT_FALSE(median_f32_in_place({}).has_value());
    const std::vector<double> four = {4, 1, 3, 2};
    EXPECT_EQ(median_f64(four), 2.5);
    const std::vector<double> spread = {1, 2, 3, 4, 100};
    EXPECT_EQ(mad_sigma_f64(spread, 3.0), 1.4826);
    std::vector<float> singles = {1, 2, 3, 4};
    EXPECT_EQ(median_f32_in_place(singles), 2.5f);
}

}  // namespace
}  // namespace vantu::base
