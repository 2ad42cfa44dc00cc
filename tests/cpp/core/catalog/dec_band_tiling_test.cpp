/*
 * Exercises a division of the sky into declination bands, counted from the south, each cut into
 * right-ascension tiles numbered consecutively. dec_band_tile_layout builds the tiling, and
 * cone_tile_indices then lists the tiles a circle on the sky may touch. The helpers work out tile
 * numbers from the tiling's own arrays, so the cone code is checked against separate arithmetic.
 * The last test does this with random cones and points, where a missing tile would mean missing
 * stars.
 */
#include "core/catalog/dec_band_tiling.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

namespace vantu::core::catalog {
namespace {

// Tiles of one band are contiguous, so column c is the band's first tile plus c.
std::vector<std::uint32_t> band_tiles(const DecBandTiling& tiling, std::uint32_t band) {
    std::vector<std::uint32_t> tiles(tiling.tiles_per_band[band]);
    for (std::uint32_t c = 0; c < tiles.size(); ++c) tiles[c] = tiling.band_first_tile[band] + c;
    return tiles;
}

std::uint32_t tile_of(const DecBandTiling& tiling, double ra, double dec) {
    const double height = 180.0 / tiling.n_bands;
    // Declination +90 gives a quotient equal to n_bands, one past the end: with 180 bands, 180 / 1
    // is clamped to band 179. The column below is clamped for the same reason when the right
    // ascension reaches or rounds to 360.
    const auto band = std::min<std::uint32_t>(static_cast<std::uint32_t>((dec + 90.0) / height), tiling.n_bands - 1);
    const std::uint32_t count = tiling.tiles_per_band[band];
    const auto column = std::min<std::uint32_t>(static_cast<std::uint32_t>(ra / (360.0 / count)), count - 1);
    return tiling.band_first_tile[band] + column;
}

TEST(DecBandTiling, LayoutOfSmallAndLargeBandCounts) {
    const auto one = dec_band_tile_layout(1);
    EXPECT_EQ(one.tiles_per_band, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(total_tile_count(one), 2u);

    const auto two = dec_band_tile_layout(2);
    EXPECT_EQ(two.tiles_per_band, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(two.band_first_tile, (std::vector<std::uint32_t>{0, 3}));

    const auto fine = dec_band_tile_layout(4096);
    EXPECT_LT(fine.tiles_per_band.front(), 16u);
    EXPECT_EQ(fine.tiles_per_band.front(), fine.tiles_per_band.back());
    // Band 2048 of 4096 starts at the equator. Bands are 180 / 4096 degrees high, and 360 degrees
    // divided by that height is 8192, so tiles there are as wide as they are high.
    EXPECT_EQ(fine.tiles_per_band[2048], 8192u);
    std::uint64_t sum = 0;
    for (auto count : fine.tiles_per_band) sum += count;
    EXPECT_EQ(total_tile_count(fine), sum);
}

TEST(DecBandTiling, ReadsLittleEndianIndexEntries) {
    // Two packed 12-byte entries: a 64-bit offset, then a 32-bit count. The second starts at byte
    // 12 and has the top bit set in both fields, which would expose sign extension or a cut to
    // fewer bits.
    const unsigned char raw[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0x80, 0xfe, 0xff, 0xff, 0xff};
    const auto entries = read_tile_index(std::as_bytes(std::span(raw)));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].offset, 0x0807060504030201ull);
    EXPECT_EQ(entries[0].count, 9u);
    EXPECT_EQ(entries[1].offset, 0x80000000000000ffull);
    EXPECT_EQ(entries[1].count, 0xfffffffeu);
}

TEST(DecBandTiling, ConeShapes) {
    // Bands are one degree high here: band 179 covers declinations 89 to 90, and band 90 covers 0
    // to 1.
    const auto tiling = dec_band_tile_layout(180);
    const std::uint32_t top = 179;

    // A cone at the pole takes the whole top band.
    EXPECT_EQ(cone_tile_indices(tiling, 123.0, 90.0, 0.1), band_tiles(tiling, top));

    // Radius 0: one tile per touched band.
    EXPECT_EQ(cone_tile_indices(tiling, 10.0, 0.5, 0.0), (std::vector<std::uint32_t>{tile_of(tiling, 10.0, 0.5)}));

    // Wrapping through right ascension 0: the band's last columns, then its first.
    const auto wrapped = cone_tile_indices(tiling, 0.2, 0.5, 0.4);
    // The cone spans declinations 0.1 to 0.9, so it stays in band 90, and right ascensions of
    // about -0.2 to 0.6, so it starts in the last column.
    const std::uint32_t first = tiling.band_first_tile[90];
    const std::uint32_t last = first + tiling.tiles_per_band[90] - 1;
    ASSERT_GE(wrapped.size(), 2u);
    EXPECT_EQ(wrapped.front(), last);
    EXPECT_NE(std::find(wrapped.begin(), wrapped.end(), first), wrapped.end());

    // A negative radius whose southern edge lies north of its northern edge lists nothing.
    EXPECT_TRUE(cone_tile_indices(tiling, 10.0, 0.0, -5.0).empty());

    // Radius 180 or more: every tile in order.
    const auto all = cone_tile_indices(tiling, 77.0, -33.0, 180.0);
    // The size is checked first, since the loop alone would accept a list that stops early.
    ASSERT_EQ(all.size(), total_tile_count(tiling));
    for (std::uint32_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
}

// Random points inside cones, mostly near the poles and wide, where r / cos(band edge)
// understates the cone's right-ascension extent: the tile of every point must be listed.
TEST(DecBandTiling, ConeListsTheTileOfEveryPointInside) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double to_rad = std::numbers::pi / 180.0;
    // Runs from a single band that holds both poles to bands of about 0.04 degrees, so cones range
    // from far smaller than a band to many bands high.
    for (std::uint32_t n : {1u, 2u, 3u, 7u, 45u, 90u, 180u, 1000u, 4096u}) {
        const auto tiling = dec_band_tile_layout(n);
        for (int cone = 0; cone < 200; ++cone) {
            const double ra0 = 360.0 * unit(random);
            // Centres lie 50 to 89.99 degrees from the equator, with odd cones in the south. Every
            // third cone has a radius of up to 40 degrees, so many of those reach over a pole.
            double dec0 = 50.0 + 39.99 * unit(random);
            if (cone % 2) dec0 = -dec0;
            const double radius = cone % 3 == 0 ? 40.0 * unit(random) : 3.0 * unit(random);
            const auto tiles = cone_tile_indices(tiling, ra0, dec0, radius);
            // A sorted copy serves both the duplicate check and the binary search below;
            // cone_tile_indices itself may start with the last column when a cone wraps.
            std::vector<std::uint32_t> listed = tiles;
            std::sort(listed.begin(), listed.end());
            ASSERT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "a tile listed twice";
            // Unit vectors of the centre and of two directions perpendicular to it.
            const double cx = std::cos(dec0 * to_rad) * std::cos(ra0 * to_rad);
            const double cy = std::cos(dec0 * to_rad) * std::sin(ra0 * to_rad);
            const double cz = std::sin(dec0 * to_rad);
            // The east vector depends on right ascension alone, so it keeps unit length close to
            // the pole. The second vector is centre cross east, which points north.
            const double ex = -std::sin(ra0 * to_rad), ey = std::cos(ra0 * to_rad), ez = 0.0;
            const double nx = cy * ez - cz * ey, ny = cz * ex - cx * ez, nz = cx * ey - cy * ex;
            for (int point = 0; point < 200; ++point) {
                // Points at random distances, many close to the rim, which is where tiles go missing.
                const double distance = radius * (point % 2 ? unit(random) : 1.0 - 1e-6 * unit(random)) * to_rad;
                const double angle = 2.0 * std::numbers::pi * unit(random);
                // For a unit centre and a unit direction perpendicular to it, cos(d) * centre +
                // sin(d) * direction is the unit vector exactly d away from the centre. Even
                // points use a d within a millionth of the radius.
                const double s = std::sin(distance), c = std::cos(distance);
                const double x = c * cx + s * (std::cos(angle) * ex + std::sin(angle) * nx);
                const double y = c * cy + s * (std::cos(angle) * ey + std::sin(angle) * ny);
                const double z = c * cz + s * (std::cos(angle) * ez + std::sin(angle) * nz);
                double ra = std::atan2(y, x) / to_rad;
                // atan2 returns -180 to 180, while tile_of converts to an unsigned column and
                // needs 0 to 360.
                if (ra < 0.0) ra += 360.0;
                // Rounding can push z slightly past 1 near a pole, where asin would return NaN.
                const double dec = std::asin(std::clamp(z, -1.0, 1.0)) / to_rad;
                ASSERT_TRUE(std::binary_search(listed.begin(), listed.end(), tile_of(tiling, ra, dec)))
                    << "n=" << n << " cone (" << ra0 << ", " << dec0 << ", r=" << radius << ") misses point (" << ra
                    << ", " << dec << ")";
            }
        }
    }
}

}  // namespace
}  // namespace vantu::core::catalog
