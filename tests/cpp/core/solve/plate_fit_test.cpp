// Building blocks of the plate fits that the Python tests cannot reach one by one.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/solve/cell_grids.hpp"
#include "core/solve/least_squares.hpp"
#include "core/solve/match_significance.hpp"
#include "core/solve/rank_robust_search.hpp"
#include "core/solve/tan_sip_fit.hpp"
#include "core/solve/triangle_descriptors.hpp"

namespace vantu::core {
namespace {

TEST(LeastSquares, SeparationAndAffineFits) {
    EXPECT_EQ(angular_separation_arcsec(0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(angular_separation_arcsec(0, 0, 180, 0), 648000.0);
    const AffinePair collinear[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    EXPECT_FALSE(fit_affine_pairs(collinear));
    const AffinePair two[] = {{0, 0, 0, 0}, {1, 0, 1, 0}};
    EXPECT_FALSE(fit_affine_pairs(two));
    const AffinePair exact[] = {{0, 0, 1, 2}, {1, 0, 3, 2}, {0, 1, 1, 5}};
    const auto fit = fit_affine_pairs(exact);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->a, 2, 1e-12);
    EXPECT_NEAR(fit->e, 3, 1e-12);
    EXPECT_NEAR(fit->c, 1, 1e-12);
    EXPECT_NEAR(fit->f, 2, 1e-12);
    // Points on one line leave the fit undetermined, and here the refusal must arrive as an error
    // text instead of an empty optional.
    const TangentPair pairs[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    EXPECT_EQ(fit_tan_from_pairs({10, 20}, pairs).error().display(), "solve failed: degenerate final fit");
}

TEST(LeastSquares, InverseAffineMapsBack) {
    // The determinant is -4e-8 - 9e-8 = -1.3e-7; its negative sign makes this a mirrored
    // transform.
    const PixelAffine mirrored_rotation{-2e-4, 3e-4, 150.0, 3e-4, 2e-4, 20.0};
    const auto inverse = inverse_affine(mirrored_rotation);
    ASSERT_TRUE(inverse);
    for (const auto [x, y] : {std::array{0.0, 0.0}, std::array{1999.0, 17.5}, std::array{-40.0, 1500.0}}) {
        const auto [X, Y] = mirrored_rotation.apply(x, y);
        const auto [u, v] = inverse->apply(X, Y);
        // Rounding near 150 is about 3e-14, and dividing by the scale of 3.6e-4 enlarges it to
        // roughly 1e-10 pixels, well inside this limit.
        EXPECT_NEAR(u, x, 1e-7);
        EXPECT_NEAR(v, y, 1e-7);
    }
    // 1 * 4 - 2 * 2 is zero, so there is no inverse. The NaN case needs its own care, because a
    // NaN determinant does not compare equal to zero.
    EXPECT_FALSE(inverse_affine({1.0, 2.0, 0.0, 2.0, 4.0, 0.0}));
    EXPECT_FALSE(inverse_affine({std::nan(""), 0.0, 0.0, 0.0, 1.0, 0.0}));
}

TEST(LeastSquares, EliminationReusedForManyRightHandSides) {
    const Matrix3 m{{{2.0, 1.0, 1.0}, {4.0, -6.0, 0.0}, {-2.0, 7.0, 2.0}}};
    const auto elimination = Elimination3x3::of(m);
    ASSERT_TRUE(elimination);
    for (const std::array<double, 3> r : {std::array{5.0, -2.0, 9.0}, std::array{1.0, 0.0, 0.0}}) {
        const auto x = elimination->solve(r);
        // Checks the solution by putting it back into the equations; for the first right-hand side
        // it is (1, 1, 2).
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2], r[i], 1e-12);
        // Exactly equal, not just near: solving through a stored elimination must do the same
        // arithmetic as the one-shot solver.
        EXPECT_EQ(*solve_linear_3x3(m, r), x);
    }
    // The second row is twice the first.
    EXPECT_FALSE(Elimination3x3::of({{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}));
}

TEST(LeastSquares, NormalEquationsRefuseASingularDesign) {
    // The second column is all zero, so the normal matrix is {{14, 0}, {0, 0}} and the second
    // unknown is free.
    const std::vector<std::vector<double>> rows = {{1, 0}, {2, 0}, {3, 0}};
    const double rhs[] = {1, 2, 3};
    EXPECT_FALSE(solve_normal_equations(rows, rhs));
    const std::vector<std::vector<double>> good = {{1, 0}, {0, 1}, {1, 1}};
    const auto solution = solve_normal_equations(good, rhs);
    ASSERT_TRUE(solution);
    EXPECT_NEAR((*solution)[0], 1.0, 1e-12);
    EXPECT_NEAR((*solution)[1], 2.0, 1e-12);
}

// The tail against the sum of its terms, down where chance matches of a plate fit lie.
TEST(MatchSignificance, BinomialUpperTail) {
    // C(10,8) + C(10,9) + C(10,10) = 45 + 10 + 1 = 56, out of 2^10 outcomes.
    EXPECT_DOUBLE_EQ(binomial_upper_tail(8, 10, 0.5), 56.0 / 1024.0);
    // The limits are compared exactly: no successes needed is certain, more successes than trials
    // is impossible, and p of 0 or 1 leaves no chance. Formulas that take log(p) or log(1 - p)
    // break down at those last two.
    EXPECT_EQ(binomial_upper_tail(0, 10, 0.3), 1.0);
    EXPECT_EQ(binomial_upper_tail(11, 10, 0.3), 0.0);
    EXPECT_EQ(binomial_upper_tail(3, 10, 0.0), 0.0);
    EXPECT_EQ(binomial_upper_tail(3, 10, 1.0), 1.0);
    // The expected counts are 4.5, 4 and 2, far below k. Tails this small would lose their digits
    // if computed as one minus the lower sum.
    for (const auto& [k, n, p] : {std::tuple{20, 500, 0.009}, std::tuple{30, 2000, 0.002}, std::tuple{12, 40, 0.05}}) {
        double sum = 0.0;
        for (int j = k; j <= n; ++j)
            sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(p) +
                            (n - j) * std::log1p(-p));
        // The ratio tests relative error; an absolute limit of 1e-9 would accept zero for the
        // smallest tails.
        EXPECT_NEAR(binomial_upper_tail(k, n, p) / sum, 1.0, 1e-9) << k << " of " << n;
    }
}

TEST(SipFit, DeclinesWithTooFewPairsAndLowersTheOrder) {
    Wcs linear;
    linear.crval = {10, 20};
    linear.crpix = {50, 50};
    linear.cd = {1e-3, 0, 0, 1e-3};
    std::vector<TangentPair> pairs;
    for (int i = 0; i < 50; ++i) {
        // 37 and 61 share no factor with 100, so the 50 points have distinct x and distinct y
        // values and scatter over the image. The plane coordinates follow the linear Wcs exactly.
        const double x = (i * 37) % 100, y = (i * 61) % 100;
        pairs.push_back({x, y, (x - 50) * 1e-3, (y - 50) * 1e-3});
    }
    // The limits match three pairs for each of the (p + 1)(p + 2) / 2 polynomial terms of order p:
    // 18 for order 2, 45 for order 4 and 63 for order 5. So 17 pairs are declined, and a request
    // for order 9 with 50 pairs comes down to 4.
    EXPECT_FALSE(fit_sip_pass(linear, std::span(pairs).first(17), 2, 100, 100));
    const auto second = fit_sip_pass(linear, std::span(pairs).first(18), 2, 100, 100);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sip->order, 2);
    const auto fourth = fit_sip_pass(linear, pairs, 9, 100, 100);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->sip->order, 4);  // 50 pairs: order 5 needs 63
}

TEST(CellGrids, TruncatedAndFlooredCells) {
    const PlanePoint points[] = {{-9, 0}, {9, 0}};
    const CellGrid grid(points, 10.0);
    // CellGrid truncates towards zero, so -0.9 and 0.9 both give cell 0, which is twice as wide as
    // the others. PointCellGrid floors, and puts -9 in cell -1.
    EXPECT_EQ(grid.cell(CellKey32{0, 0}).size(), 2u);
    const PointCellGrid floor_grid(points, 10.0);
    EXPECT_TRUE(floor_grid.any_within(-9, 10, 10.0));     // exactly at the radius
    EXPECT_FALSE(floor_grid.any_within(-9, 10.001, 10.0));
    // The last argument is the squared radius here, unlike PointCellGrid, which takes the radius
    // itself. The query is 3 away from (9, 0), so 9.0 is just enough.
    EXPECT_TRUE(grid.any_within(points, 9, 3, 9.0));
    EXPECT_FALSE(PointCellGrid({}, 5.0).any_within(0, 0, 1e9));
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so cell_of has
    // to deal with such values before the cast.
    EXPECT_EQ(grid.cell_of(std::numeric_limits<double>::quiet_NaN(), 1e300).x, 0);
}

// Within one cell size every point lies in the 3 × 3 cells around the query, so the grid
// must agree with a scan of all points, on both sides of the double-width cell 0.
TEST(CellGrids, AnyWithinAgreesWithAFullScan) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> coordinate(-30.0, 30.0);
    std::vector<PlanePoint> points(200);
    for (PlanePoint& p : points) p = {coordinate(random), coordinate(random)};
    const double cell = 2.0;
    const CellGrid grid(points, cell);
    for (int trial = 0; trial < 20000; ++trial) {
        const double x = coordinate(random), y = coordinate(random);
        // The largest radius equals the cell size, the limit up to which the neighbouring cells
        // are sufficient.
        for (const double radius : {0.5, 1.3, cell}) {
            const bool scanned = std::any_of(points.begin(), points.end(), [&](const PlanePoint& p) {
                return (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) <= radius * radius;
            });
            ASSERT_EQ(grid.any_within(points, x, y, radius * radius), scanned) << x << ", " << y << " r " << radius;
        }
    }
}

// Floor cells, probed inside, around and well outside the points' box; one far point makes
// the box too large for a mask and one huge one lies past where cells are masked at all.
TEST(CellGrids, PointGridAgreesWithAFullScan) {
    for (const double far : {0.0, 1e7, 1e300}) {
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> coordinate(-30.0, 30.0), probe(-60.0, 60.0);
        std::vector<PlanePoint> points(150);
        for (PlanePoint& p : points) p = {coordinate(random), coordinate(random)};
        if (far != 0.0) points.push_back({far, -far});
        const double cell = 2.5;
        const PointCellGrid grid(points, cell);
        for (int trial = 0; trial < 20000; ++trial) {
            const double x = probe(random), y = probe(random);
            for (const double radius : {0.7, cell}) {
                const bool scanned = std::any_of(points.begin(), points.end(), [&](const PlanePoint& p) {
                    // For the point at 1e300 the square overflows to infinity, which correctly
                    // compares as too far.
                    return (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) <= radius * radius;
                });
                ASSERT_EQ(grid.any_within(x, y, radius), scanned) << x << ", " << y << " r " << radius << " far " << far;
            }
        }
        // Finds the far point at its own position. With far at 0 no such point was added, and none
        // of the seeded points lies within 0.1 of the origin.
        EXPECT_EQ(grid.any_within(far, -far, 0.1), far != 0.0);
    }
}

// Says stop from its `stop_at`-th question on.
class StopAfter final : public base::CancelPoll {
public:
    explicit StopAfter(int stop_at) : stop_at_(stop_at) {}
    bool should_stop() override { return ++asked >= stop_at_; }
    int asked = 0;

private:
    int stop_at_;
};

// Unrelated image and catalog stars: nothing verifies, so only a stop ends the search early.
TEST(RankRobustSearch, AsksBeforeEachPatternAndStops) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Forty stars clear the minimum of 30 for rank-robust matching; fewer would end the search
    // before it asks anything.
    StarList stars(40);
    for (Star& star : stars) star = {unit(random) * 1000, unit(random) * 800, 1.0};
    std::vector<catalog::CatalogStar> catalog(60);
    for (auto& star : catalog) star = {150.0 + unit(random) * 0.4 - 0.2, 20.0 + unit(random) * 0.4 - 0.2, 10.0f};
    // Ignores the requested cone and returns the whole catalog each time.
    auto cone = [&](double, double, double, std::size_t) { return catalog; };
    const SolveHint hint{150.0, 20.0, 0.0, 1.0, 0.1, 0, 1.0};
    const ImageStarIndex index = build_image_star_index(stars, 1000, 800);

    StopAfter third(3);
    const auto stopped = run_rank_robust_search(stars, cone, hint, 1000, 800, index, &third);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "stopped");
    // Exactly three: two refusals, then the stop, after which the search must not ask again.
    EXPECT_EQ(third.asked, 3);

    // The limit is far beyond what this search asks, so it runs to its natural end. The different
    // error shows that a stop is not confused with finding nothing.
    StopAfter never(1 << 30);
    const auto finished = run_rank_robust_search(stars, cone, hint, 1000, 800, index, &never);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message, "no verified transform");
    EXPECT_GT(never.asked, 3);
}

TEST(Triangles, DescriptorOrderAndSkips) {
    // The side from (0, 0) to (2, 0) has length 2 and the other two have length sqrt(2), which
    // gives size 2 and k1 = sqrt(2) / 2.
    const PlanePoint tie[] = {{0, 0}, {2, 0}, {1, 1}};
    const auto triangles = build_triangles(tie);
    ASSERT_EQ(triangles.size(), 1u);
    const TriangleDescriptor& t = triangles[0];
    EXPECT_EQ(t.a.x, 1.0);  // opposite the longest side
    EXPECT_EQ(t.b.x, 0.0);  // on the tie, the side with the smaller index ranks as middle
    EXPECT_EQ(t.c.x, 2.0);
    EXPECT_DOUBLE_EQ(t.k1, std::sqrt(2.0) / 2);
    EXPECT_EQ(t.size, 2.0);
    // The longest side is zero, so the side ratios would divide by zero; such triples must be left
    // out.
    const PlanePoint coincident[] = {{1, 1}, {1, 1}, {1, 1}};
    EXPECT_TRUE(build_triangles(coincident).empty());
    const PlanePoint four[] = {{0, 0}, {3, 0}, {0, 4}, {5, 5}};
    // Four points, no three on a line, give C(4,3) = 4 triangles.
    EXPECT_EQ(build_triangles(four).size(), 4u);
}

}  // namespace
}  // namespace vantu::core
