// Pieces of the blind solver that its Python entry reaches only all at once.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "core/blind/blind_debug.hpp"
#include "core/blind/blind_quad_code.hpp"
#include "core/blind/blind_solver.hpp"
#include "core/blind/blind_votes.hpp"

namespace vantu::core {
namespace {

using Bytes = std::array<std::uint8_t, 5>;

// A code whose values are exactly the given multiples of 1/128.
QuadCode code_of_levels(std::array<double, 5> levels) {
    // Dividing by 128 changes only the exponent, so the levels come back exactly. The whole part
    // of a level names its bin and the fraction tells how near an edge it lies: 10.2 is in bin 10,
    // close to bin 9.
    QuadCode code;
    for (int i = 0; i < 5; ++i) code[i] = levels[i] / 128.0;
    return code;
}

TEST(QuadCodeKeys, BinEdgesAndNeighbours) {
    // Each bin takes one byte, the first value in the highest.
    const std::uint64_t plain = pack_quad_key({1, 2, 3, 4, 5});
    EXPECT_EQ(plain, 0x0102030405ull);
    // 10.5 lies in the middle of its bin; 10.2 near its lower edge, 10.8 near its upper one.
    EXPECT_EQ(quad_code_keys(code_of_levels({10.5, 10.5, 10.5, 10.5, 10.5})),
              std::vector<std::uint64_t>{pack_quad_key({10, 10, 10, 10, 10})});
    // Each value near an edge doubles the list, since every key so far is repeated with the
    // neighbouring bin. The first value adds 9 and the third adds 11, which makes four keys with
    // the code's own bins in front.
    EXPECT_EQ(quad_code_keys(code_of_levels({10.2, 10.5, 10.8, 10.5, 10.5})),
              (std::vector<std::uint64_t>{pack_quad_key({10, 10, 10, 10, 10}), pack_quad_key({9, 10, 10, 10, 10}),
                                          pack_quad_key({10, 10, 11, 10, 10}), pack_quad_key({9, 10, 11, 10, 10})}));
    // A value on an edge also takes the lower bin; 0 has none below it, 255 none above.
    EXPECT_EQ(quad_code_keys({0.5, 0.0, 1.0, 255.9 / 128.0, 0.0}),
              (std::vector<std::uint64_t>{pack_quad_key({64, 0, 128, 255, 0}), pack_quad_key({63, 0, 128, 255, 0}),
                                          pack_quad_key({64, 0, 127, 255, 0}), pack_quad_key({63, 0, 127, 255, 0})}));
    // Five values near edges give 2^5 = 32 keys. The second key differs in the first value alone,
    // and the last has all five moved to their neighbours.
    const auto all_near_edges = quad_code_keys(code_of_levels({20.1, 30.9, 40.1, 50.9, 60.1}));
    ASSERT_EQ(all_near_edges.size(), 32u);
    EXPECT_EQ(all_near_edges.front(), pack_quad_key({20, 30, 40, 50, 60}));
    EXPECT_EQ(all_near_edges[1], pack_quad_key({19, 30, 40, 50, 60}));
    EXPECT_EQ(all_near_edges.back(), pack_quad_key({19, 31, 39, 51, 59}));
    // Shifting by 32 leaves the first value's byte, so a NaN must land in bin 0.
    EXPECT_EQ(quad_code_keys({NAN, 0.1, 0.1, 0.1, 0.1}).front() >> 32, 0u);
}

TEST(QuadCode, SquareKeepsItsOrderAndCodes) {
    const QuadPositions square = {PlanePoint{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The four corners are equally far from the centre, so the order is decided by the tie, which
    // must keep the input order.
    const auto canonical = order_quad_stars(square);
    ASSERT_TRUE(canonical);
    EXPECT_DOUBLE_EQ(canonical->longest, std::hypot(10.0, 10.0));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(canonical->positions[i].x, square[i].x);
    const QuadCode code = quad_code(square);
    // Lengths are divided by the longest one, the diagonal of 14.142. The four sides give 0.7071
    // and the other diagonal gives 1. Times 128 that is 90.5, the middle of a bin, and 128, an
    // edge that also takes bin 127.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(code[i], 1.0 / std::numbers::sqrt2, 1e-15);
    EXPECT_EQ(code[4], 1.0);
    EXPECT_EQ(quad_code_keys(code),
              (std::vector<std::uint64_t>{pack_quad_key({90, 90, 90, 90, 128}), pack_quad_key({90, 90, 90, 90, 127})}));

    // The most central star comes first, the outermost last.
    const auto kite = order_quad_stars({PlanePoint{100, 0}, {0, 0}, {1, 1}, {-3, 2}});
    // The mean position is (24.5, 0.75). (1, 1) lies about 23.5 from it, (0, 0) 24.5, (-3, 2) 27.5
    // and (100, 0) 75.5.
    ASSERT_TRUE(kite);
    EXPECT_EQ(kite->positions[0].x, 1);
    EXPECT_EQ(kite->positions[3].x, 100);
    // Four stars in one place have a longest distance of 0, by which no code can be scaled.
    EXPECT_FALSE(order_quad_stars({PlanePoint{5, 5}, {5, 5}, {5, 5}, {5, 5}}));
}

// The pattern of `pixels` seen through a similarity of `scale` arcsec/px about (ra, dec).
catalog::BlindPattern pattern_of(const QuadPositions& pixels, double scale, double skew_deg = 0.0,
                                 double stretch = 1.0, bool mirrored = false) {
    // `s` is in degrees per pixel, and offsets are taken from pixel (500, 400). `stretch`
    // lengthens the first axis alone and `skew_deg` tilts the second, so either one spoils the
    // similarity, while `mirrored` keeps it and reverses the handedness.
    const double s = scale / 3600.0, skew = skew_deg * std::numbers::pi / 180.0;
    float standard[8];
    for (int k = 0; k < 4; ++k) {
        const double x = pixels[k].x - 500.0, y = (mirrored ? -1.0 : 1.0) * (pixels[k].y - 400.0);
        standard[2 * k] = static_cast<float>(s * stretch * x);
        standard[2 * k + 1] = static_cast<float>(s * (std::sin(skew) * x + std::cos(skew) * y));
    }
    return {standard[0], standard[1], standard[2], standard[3], standard[4], standard[5], standard[6], standard[7],
            150.0f, 20.0f, 0.0f};
}

TEST(PatternHypothesis, SimilaritiesOnly) {
    const QuadPositions pixels = {PlanePoint{480, 390}, {700, 420}, {350, 600}, {520, 150}};
    // This is the pixel that pattern_of maps to the pattern's own position, so the hypothesis
    // centre must come out at 150, 20.
    const PixelPosition middle{500, 400};
    const auto upright = pattern_hypothesis(pixels, pattern_of(pixels, 2.0), middle, 2.0);
    ASSERT_TRUE(upright);
    EXPECT_NEAR(upright->centre.ra, 150.0, 1e-6);
    EXPECT_NEAR(upright->centre.dec, 20.0, 1e-6);
    EXPECT_NEAR(upright->wcs.crpix[0], 500.0, 1e-3);
    EXPECT_FALSE(flipped(upright->wcs));
    const auto mirrored = pattern_hypothesis(pixels, pattern_of(pixels, 2.0, 0.0, 1.0, true), middle, 2.0);
    ASSERT_TRUE(mirrored);
    EXPECT_TRUE(flipped(mirrored->wcs));
    EXPECT_NEAR(scale_arcsec_px(mirrored->wcs), 2.0, 1e-6);

    // Each pair brackets a limit: a skew of 4 degrees passes and 5 fails, a stretch of 1.07 passes
    // and 1.09 fails. A changed tolerance shows up here once it crosses one of these values.
    EXPECT_TRUE(pattern_hypothesis(pixels, pattern_of(pixels, 2.0, 4.0), middle, 2.0));
    EXPECT_FALSE(pattern_hypothesis(pixels, pattern_of(pixels, 2.0, 5.0), middle, 2.0));
    EXPECT_TRUE(pattern_hypothesis(pixels, pattern_of(pixels, 2.0, 0.0, 1.07), middle, 2.0));
    EXPECT_FALSE(pattern_hypothesis(pixels, pattern_of(pixels, 2.0, 0.0, 1.09), middle, 2.0));
    // Only the last argument differs from the accepted upright call, so 2.2 against the pattern's
    // 2.0 is enough for a refusal.
    EXPECT_FALSE(pattern_hypothesis(pixels, pattern_of(pixels, 2.0), middle, 2.2));
    catalog::BlindPattern broken = pattern_of(pixels, 2.0);
    // Comparisons with NaN are false, so a check written to reject large errors would let this
    // pattern through.
    broken.xi2 = NAN;
    EXPECT_FALSE(pattern_hypothesis(pixels, broken, middle, 2.0));
}

// The centre is set both on the hypothesis and as the reference value of its WCS, so the two
// agree. Hits and votes keep their defaults.
BlindHypothesis at(double ra, double dec, double scale) {
    BlindHypothesis hypothesis;
    hypothesis.centre = {ra, dec};
    hypothesis.scale = scale;
    hypothesis.wcs.crval = {ra, dec};
    return hypothesis;
}

TEST(Votes, BinsSmoothingAndSuppression) {
    // Ra and dec go in half-degree steps cut towards zero: 359.9 gives 719, and -10.2 gives -20
    // rather than -21. Dec bin 0 therefore covers both 0.4 and -0.4. The third part follows the
    // logarithm of the scale, with 0 for a scale of 1.
    EXPECT_EQ(vote_bin_key({359.9, 0.4}, 1.0), (VoteBinKey{719, 0, 0}));
    EXPECT_EQ(vote_bin_key({0.1, -0.4}, 1.0), (VoteBinKey{0, 0, 0}));
    EXPECT_EQ(vote_bin_key({10.0, -10.2}, std::exp(0.25)), (VoteBinKey{20, -20, 2}));

    VoteMap votes;
    votes.vote(at(10.1, 5.1, 2.0));
    votes.vote(at(10.2, 5.2, 2.0));  // same bin: one more vote, the first hypothesis stays
    votes.vote(at(10.6, 5.1, 2.0));  // the next ra bin
    votes.vote(at(12.1, 5.1, 2.0));  // two bins further still: outside the 3 × 3 × 3 block
    votes.vote(at(13.1, 5.1, 2.0));
    votes.vote(at(13.2, 5.1, 2.0));
    votes.vote(at(13.3, 5.1, 2.0));
    // Seven votes fall into ra bins 20, 21, 24 and 26, with 2, 1, 1 and 3 votes.
    ASSERT_EQ(votes.bins().size(), 4u);
    EXPECT_EQ(votes.bins()[0].hypothesis.votes, 2u);
    EXPECT_EQ(votes.bins()[0].hypothesis.centre.ra, 10.1);

    // Each bin adds the votes of its direct neighbours. Bins 20 and 21 both reach 2 + 1 = 3, bin
    // 26 has its own 3, and bin 24 has no direct neighbour and stays at 1, hence last.
    const auto smoothed = smooth_vote_bins(votes);
    ASSERT_EQ(smoothed.size(), 4u);
    // (26, 10, 6) and (24, 10, 6) hold 3 each; (20, 10, 6) and (21, 10, 6) share their 3.
    EXPECT_EQ(smoothed[0].key, (VoteBinKey{20, 10, 6}));
    EXPECT_EQ(smoothed[1].key, (VoteBinKey{21, 10, 6}));
    EXPECT_EQ(smoothed[1].hypothesis.centre.ra, 10.1);  // the stronger neighbour's hypothesis
    EXPECT_EQ(smoothed[2].key, (VoteBinKey{26, 10, 6}));
    EXPECT_EQ(smoothed[3].key, (VoteBinKey{24, 10, 6}));
    EXPECT_EQ(smoothed[3].hypothesis.votes, 1u);

    // (21, 10, 6) lies within two bins of (20, 10, 6), (24, 10, 6) within two of (26, 10, 6).
    const auto kept = suppress_neighbour_bins(smoothed);
    // Going from the strongest down, bin 20 removes 21 and bin 26 removes 24, which leaves one
    // hypothesis for each cluster.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].centre.ra, 10.1);
    EXPECT_EQ(kept[1].centre.ra, 13.1);
    EXPECT_EQ(count_multi_vote(kept), 2u);
}

TEST(Votes, HowManyArePrescored) {
    // The second argument is raised to at least 400 and held to at most 20000, and the total caps
    // the result: 50 becomes 400, 25000 becomes 20000, 3000 stays, and with 100 in total all 100
    // are taken.
    EXPECT_EQ(prescored_count(1000, 50, 400, 20000), 400u);
    EXPECT_EQ(prescored_count(30000, 25000, 400, 20000), 20000u);
    EXPECT_EQ(prescored_count(100, 0, 400, 20000), 100u);
    EXPECT_EQ(prescored_count(5000, 3000, 400, 20000), 3000u);
}

TEST(Verification, BatchesGridAndHint) {
    std::vector<std::size_t> sizes{first_batch_size(16)};
    while (sizes.size() < 5) sizes.push_back(next_batch_size(sizes.back(), 16));
    // Batches start at 4 and double until they reach the limit of 16. A limit below 4 already
    // bounds the first batch.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 8, 16, 16, 16}));
    EXPECT_EQ(first_batch_size(1), 1u);
    EXPECT_EQ(next_batch_size(1, 1), 1u);
    EXPECT_EQ(first_batch_size(3), 3u);

    EXPECT_EQ(match_grid_cell_size(4000, 3000), 12.0);
    EXPECT_EQ(match_grid_cell_size(1000, 1000), 8.0);
    EXPECT_EQ(match_grid_cell_size(10000, 10000), 32.0);
    // The count of 1 admits just the first star, so (500, 500) is absent from the grid.
    const PointCellGrid grid = build_match_grid({Star{100, 100}, Star{500, 500}}, 1, 8.0);
    EXPECT_TRUE(grid.any_within(108, 100, 8.0));  // exactly one cell away counts
    EXPECT_FALSE(grid.any_within(500, 500, 8.0));  // beyond the stars taken

    // Half the diagonal of 4000 × 3000 is 2500 pixels, and the radius is a quarter of that on the
    // sky, about 0.174 degrees at 1 arcsec/px. At 0.1 it would be 0.017 and is raised to 0.02. At
    // 10 it would be 1.74 and is held to 0.4.
    EXPECT_NEAR(verification_hint(at(0, 0, 1.0), 4000, 3000).radius_deg, 2500.0 / 3600.0 * 0.25, 1e-12);
    EXPECT_EQ(verification_hint(at(0, 0, 0.1), 4000, 3000).radius_deg, 0.02);
    EXPECT_EQ(verification_hint(at(0, 0, 10.0), 4000, 3000).radius_deg, 0.4);
    EXPECT_EQ(verification_hint(at(0, 0, 10.0), 4000, 3000).scale_tolerance, 0.15);
}

TEST(SpreadStars, TwoPerCellAtMost32) {
    StarList stars;
    for (int i = 0; i < 5; ++i) stars.push_back({10.0 + i, 10.0});   // cell (0, 0): two taken
    // Cells are 100 pixels wide here. A negative position keeps a cell of its own: moved into cell
    // (0, 0), which is already full, this star would be lost.
    stars.push_back({-150.0, 10.0});                                 // cell (-1, 0)
    stars.push_back({599.0, 599.0});                                 // cell (5, 5)
    stars.push_back({900.0, 900.0});                                 // beyond the image: also (5, 5)
    stars.push_back({950.0, 950.0});                                 // (5, 5) is full
    const auto spread = select_spread_stars(stars, 600, 600);
    ASSERT_EQ(spread.size(), 5u);
    EXPECT_EQ(spread[1].x, 11.0);
    EXPECT_EQ(spread[2].x, -150.0);
    EXPECT_EQ(spread[4].x, 900.0);

    StarList many;
    // These stars reach all 36 cells, which could hold far more than 32 at two each, so the
    // overall limit decides.
    for (int i = 0; i < 100; ++i) many.push_back({i * 6.0, (i % 10) * 60.0});
    EXPECT_EQ(select_spread_stars(many, 600, 600).size(), 32u);
}

TEST(DebugLines, TruthParsingAndNearestHypothesis) {
    EXPECT_EQ(parse_debug_truth("150,20"), (std::vector<double>{150, 20}));
    // The space makes the second field unreadable as a number, and such a field adds nothing, just
    // like "north" below.
    EXPECT_EQ(parse_debug_truth("150, 20"), (std::vector<double>{150}));
    EXPECT_EQ(parse_debug_truth("1.5,-2e1,north"), (std::vector<double>{1.5, -20}));
    EXPECT_EQ(parse_debug_truth(""), (std::vector<double>{}));

    // Ranks count from 0. The centres at 149 and 151 are equally far from 150, so the result shows
    // how a tie is settled.
    const std::vector<BlindHypothesis> ranked = {at(10, 10, 1.0), at(149, 20, 2.5e-5), at(151, 20, 1.0)};
    const auto nearest = nearest_hypothesis(ranked, {150, 20});
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->rank, 1u);  // the earlier of two equally near
    EXPECT_EQ(truth_line(ranked, {150, 20}),
              "blind-debug: 3 hypotheses; nearest-to-truth rank 1 (hits 0, votes 0, centre (149.0, 20.0), "
              "scale 2.5e-5)");
    EXPECT_EQ(truth_line({}, {150, 20}), "blind-debug: 0 hypotheses; nearest-to-truth rank none");
    EXPECT_EQ(funnel_line({3, 20, 7}), "blind-funnel: 3 image quads, 20 candidates, 7 scale-ok");
}

}  // namespace
}  // namespace vantu::core
