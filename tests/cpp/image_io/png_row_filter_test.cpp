/*
 * Checks each runnable build of the PNG row filter kernel against a bytewise reference that tries
 * five filters and keeps the one with the smallest sum of magnitudes. A kernel receives a row, the
 * row above and a set of allowed filters, and writes the filter number followed by the filtered
 * bytes. Both sides must agree on ties as well as on sums, because the whole output is compared.
 * The second test narrows the set and pins which filters png_filters_for allows for thin images.
 */
#include "image_io/png_write/png_row_filter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::image_io {
namespace {

// The minimum-sum-of-magnitudes choice written plainly, one byte at a time.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& above,
                                    PngFilterSet allowed) {
    const std::size_t n = row.size();
    std::vector<std::uint8_t> candidates[5];
    for (auto& c : candidates) c.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = row[i], b = above[i];
        // a is the byte one pixel to the left and c the one above it, three bytes back. The first
        // pixel has no left neighbour and uses 0 for both.
        const int a = i >= 3 ? row[i - 3] : 0, c = i >= 3 ? above[i - 3] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Picks the neighbour closest to p, with ties going to a, then b. For a = 10, b = 20, c =
        // 12, p is 18 and the distances are 8, 2 and 6, so b wins.
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        // The sum is taken in int, so 200 + 100 averages to 150 instead of wrapping first.
        const int predictions[5] = {0, a, b, (a + b) / 2, paeth};
        for (int f = 0; f < 5; ++f) candidates[f][i] = static_cast<std::uint8_t>(x - predictions[f]);
    }
    int best = 0;
    std::uint64_t best_sum = 0;
    for (int f = 0; f < 5; ++f) {
        std::uint64_t sum = 0;
        // Reads the byte as a signed difference: 255 counts as 1, and 128 as 128, the largest
        // magnitude.
        for (std::uint8_t v : candidates[f]) sum += v < 128 ? v : 256 - v;
        // Bit f of the set stands for filter number f.
        if ((allowed >> f & 1u) == 0) continue;
        // The strict comparison leaves a tie with the lower filter number. Filter 0 sets the first
        // sum, so the set must include bit 0; otherwise best_sum stays 0 and no other filter could
        // win.
        if (f == 0 || sum < best_sum) best = f, best_sum = sum;
    }
    std::vector<std::uint8_t> out(n + 1);
    out[0] = static_cast<std::uint8_t>(best);
    std::copy(candidates[best].begin(), candidates[best].end(), out.begin() + 1);
    return out;
}

TEST(PngRowFilter, EveryBuildMatchesThePlainChoice) {
    ASSERT_FALSE(runnable_png_row_filter_builds().empty());
    std::mt19937 random(57);
    // Rows of noise, steps and ramps, so that every filter wins somewhere and ties occur.
    const auto make_row = [&](std::size_t n, int kind) {
        std::vector<std::uint8_t> row(n);
        for (std::size_t i = 0; i < n; ++i) {
            switch (kind) {
                case 0: row[i] = static_cast<std::uint8_t>(random()); break;
                // Constant within a pixel and 7 higher in the next, so predicting from the left
                // pixel leaves small differences.
                case 1: row[i] = static_cast<std::uint8_t>(i / 3 * 7); break;
                case 2: row[i] = static_cast<std::uint8_t>(random() % 3 + 100); break;
                // Unfiltered, this byte has magnitude 128, the point where the signed reading
                // changes sides.
                case 3: row[i] = 0x80; break;
                default: row[i] = static_cast<std::uint8_t>(i * 11 + random() % 2);
            }
        }
        return row;
    };
    std::vector<int> winners(5, 0);
    for (const PngRowFilterBuild& build : runnable_png_row_filter_builds()) {
        for (std::size_t n : {3u, 6u, 15u, 16u, 17u, 30u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 300u, 5760u, 24579u}) {
            for (int kind = 0; kind < 5; ++kind) {
                for (int above_kind = 0; above_kind < 5; ++above_kind) {
                    const auto row = make_row(n, kind);
                    const auto above = make_row(n, above_kind);
                    const auto expected = reference(row, above, every_png_filter);
                    // One filter byte, n data bytes and one guard byte at index n + 1.
                    std::vector<std::uint8_t> out(n + 2, 0xA5);
                    build.kernel(row.data(), above.data(), n, every_png_filter, out.data());
                    ASSERT_EQ(std::vector(out.begin(), out.begin() + n + 1), expected)
                        << build.name << " bytes " << n << " kinds " << kind << "/" << above_kind;
                    ASSERT_EQ(out[n + 1], 0xA5) << build.name << " wrote past the end";
                    // Counts the reference's choices, so the check after the loops fails if the
                    // generated rows never exercise some filter.
                    ++winners[expected[0]];
                }
            }
        }
    }
    for (int f = 0; f < 5; ++f) EXPECT_GT(winners[f], 0) << "filter " << f << " never chosen";
}

TEST(PngRowFilter, KeepsToTheAllowedFilters) {
    std::mt19937 random(58);
    for (const PngRowFilterBuild& build : runnable_png_row_filter_builds()) {
        // 0x1d is binary 11101, that is, all five filters but number 1, a gap in the middle of the
        // set.
        for (PngFilterSet allowed : {png_filters_for(1, 9), png_filters_for(9, 1), png_filters_for(1, 1), 0x1du}) {
            for (std::size_t n : {3u, 40u, 999u}) {
                std::vector<std::uint8_t> row(n), above(n);
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(i * 5 + random() % 3);
                // Follows the same ramp as row with other noise, so the row above is a good
                // predictor when its filters are allowed.
                for (std::size_t i = 0; i < n; ++i) above[i] = static_cast<std::uint8_t>(i * 5 + random() % 9);
                std::vector<std::uint8_t> out(n + 1);
                build.kernel(row.data(), above.data(), n, allowed, out.data());
                EXPECT_EQ(out, reference(row, above, allowed)) << build.name << " set " << allowed << " bytes " << n;
                // The shift binds tighter than the mask: this tests the bit of the filter written
                // in out[0].
                EXPECT_NE(allowed >> out[0] & 1u, 0u);
            }
        }
    }
    // A single column has no left neighbour and a single row has none above, so filters relying on
    // them drop out: 0x05 keeps 0 and 2, 0x03 keeps 0 and 1.
    EXPECT_EQ(png_filters_for(1, 1), 1u);
    EXPECT_EQ(png_filters_for(1, 9), 0x05u);
    EXPECT_EQ(png_filters_for(9, 1), 0x03u);
    EXPECT_EQ(png_filters_for(9, 9), every_png_filter);
}

}  // namespace
}  // namespace vantu::image_io
