/*
 * Checks the column-wise sort and rejection of flats against simpler references, comparing floats
 * by their bits. The sort is measured against std::sort on each column taken out by itself. The
 * rejection runs twice on the same numbers, once sample by sample and once on the transposed
 * columns, and both the outputs and the tallies must match. The last test fixes which values the
 * column path accepts, a condition the comparison asserts before it runs.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/masters/column_sort.hpp"
#include "stacking/masters/flat_integration.hpp"

namespace vantu::stacking {
namespace {

// Comparing bits is stricter than ==: it tells -0 from +0, and it lets a NaN equal an identical
// NaN.
std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
    return bits;
}

// Flats near 1 with repeated values, a few far outliers and the odd exact zero.
std::vector<float> flat_values(std::mt19937& random, std::size_t count) {
    std::normal_distribution<float> noise(1.0f, 0.01f);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<float> values(count);
    for (float& value : values) {
        // Of twenty equally likely picks, one gives the outlier 1.5, one gives zero, four (2 to 5)
        // give exactly 1 and fourteen give noise. With a deviation of 0.01, the outlier lies 50
        // sigmas from the centre.
        const int kind = pick(random);
        value = kind == 0 ? 1.5f : kind == 1 ? 0.0f : kind < 6 ? 1.0f : noise(random);
    }
    return values;
}

TEST(ColumnSort, EveryColumnEndsAsStdSortLeavesIt) {
    std::mt19937 random(7);
    for (std::size_t rows = 1; rows <= 40; ++rows)
        for (std::size_t columns : {1u, 4u, 7u}) {
            std::vector<float> values = flat_values(random, rows * columns);
            std::vector<float> expected(values.size());
            for (std::size_t c = 0; c < columns; ++c) {
                std::vector<float> column;
                for (std::size_t r = 0; r < rows; ++r) column.push_back(values[r * columns + c]);
                // The generated values hold no NaN and no negative zero, so equal floats have
                // equal bits and the sorted column has just one possible bit pattern.
                std::sort(column.begin(), column.end());
                for (std::size_t r = 0; r < rows; ++r) expected[r * columns + c] = column[r];
            }
            sort_columns(values, rows, columns);
            EXPECT_EQ(bits_of(values), bits_of(expected)) << rows << " rows, " << columns << " columns";
        }
}

TEST(ColumnSort, SignedZerosAreKeptNotDuplicated) {
    // The two zeros compare equal, so an exchange made of a separate minimum and maximum could
    // return one of them twice and lose the other. Three of each sign go in and three must come
    // out; their order among themselves is left open.
    std::vector<float> values = {0.0f, -0.0f, 0.0f, -0.0f, 1.0f, -1.0f, -0.0f, 0.0f};
    sort_columns(values, 8, 1);
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](float v) { return v == 0 && std::signbit(v); }), 3);
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](float v) { return v == 0 && !std::signbit(v); }), 3);
}

// Walks the inputs by the size of a, so b must have at least as many entries.
void expect_same_figures(const FlatTaskFigures& a, const FlatTaskFigures& b) {
    for (std::size_t k = 0; k < a.inputs.size(); ++k) {
        EXPECT_EQ(a.inputs[k].accepted, b.inputs[k].accepted);
        EXPECT_EQ(a.inputs[k].rejected, b.inputs[k].rejected);
    }
    EXPECT_EQ(a.accepted, b.accepted);
    EXPECT_EQ(a.rejected, b.rejected);
    EXPECT_EQ(a.minimum_coverage, b.minimum_coverage);
    EXPECT_EQ(a.maximum_coverage, b.maximum_coverage);
    EXPECT_EQ(a.low_coverage, b.low_coverage);
    EXPECT_EQ(a.fallback, b.fallback);
}

class FlatColumnRejection : public testing::TestWithParam<std::size_t> {};

TEST_P(FlatColumnRejection, GivesTheSampleBySampleOutputsAndFigures) {
    const std::size_t inputs = GetParam(), count = 37;
    // Seeding with the input count gives each parameter its own data, repeatable from run to run.
    std::mt19937 random(static_cast<unsigned>(inputs));
    MasterBuildRequest request;
    request.sigma_low = 2.5f;
    request.sigma_high = 3.0f;
    const std::vector<float> values = flat_values(random, count * inputs);  // sample-major
    std::vector<float> columns(values.size());
    for (std::size_t s = 0; s < count; ++s)
        for (std::size_t k = 0; k < inputs; ++k) columns[k * count + s] = values[s * inputs + k];
    ASSERT_TRUE(columns_sortable(columns));

    std::vector<float> expected(count), output(count);
    FlatTaskFigures expected_figures, figures;
    // The per-input tallies are sized before the calls, one entry for each input, in both sets of
    // figures.
    expected_figures.inputs.assign(inputs, MasterInputStatistics{});
    figures.inputs.assign(inputs, MasterInputStatistics{});
    // The sample-by-sample call works on a copy, so the column call below still receives the
    // values as they were generated.
    std::vector<float> scratch = values;
    ASSERT_TRUE(reject_flat_samples(scratch, inputs, expected, request, expected_figures).has_value());
    reject_flat_columns(columns, values, inputs, output, request, figures);
    EXPECT_EQ(bits_of(output), bits_of(expected));
    expect_same_figures(figures, expected_figures);
}

INSTANTIATE_TEST_SUITE_P(InputCounts, FlatColumnRejection, testing::Values(2, 3, 4, 5, 16, 30, 31, 50));

TEST(FlatColumnRejection, LeavesNonFiniteAndHugeValuesToTheSampleBySamplePath) {
    constexpr float kLarge = 8.5070587e37f;
    // The limit applies to the magnitude and is inclusive: kLarge passes with either sign, while
    // the next float above it is refused. The odd value sits between two ordinary ones, so a check
    // of the first or last element alone would not find it.
    for (float odd : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN(), std::nextafter(kLarge, 1e38f), -1e38f})
        EXPECT_FALSE(columns_sortable(std::vector<float>{1.0f, odd, 1.0f})) << odd;
    EXPECT_TRUE(columns_sortable(std::vector<float>{-kLarge, kLarge, 0.0f, -0.0f}));
}

}  // namespace
}  // namespace vantu::stacking
