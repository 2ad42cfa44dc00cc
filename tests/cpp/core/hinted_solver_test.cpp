/*
 * Solves synthetic star fields whose true Wcs is known and checks that the fit recovers it.
 * make_field projects a seeded random catalog through that truth and keeps both in a Field;
 * solve_field hands the image stars, with a cone query over the same catalog, to
 * solve_hinted_core; expect_close_to_truth compares the two solutions. The tests vary the hint's
 * offset, the parity, the worker limit and the star count. The final test checks the separation
 * and affine helpers on small exact cases.
 */
#include "core/hinted_solver.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/catalog/memory_star_catalog.hpp"
#include "core/least_squares.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::core {
namespace {

constexpr std::uint32_t width = 2000, height = 1500;

struct Field {
    catalog::MemoryStarCatalog catalog;
    StarList stars;
    Wcs truth;
};

// A catalog cone around (ra, dec) and the image stars a camera with `truth` would see:
// drop-outs, distractors and 0.3 px noise; brightness follows magnitude.
Field make_field(double ra, double dec, double scale, double rotation, bool flipped, bool shuffle_ranks,
                 unsigned seed = 7) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<catalog::CatalogStar> stars;
    for (int i = 0; i < 4000; ++i) {
        // The square root spreads the stars evenly over the disc's area; a plain uniform radius
        // would crowd them at the centre.
        const double r = 3.0 * std::sqrt(unit(random));
        const double angle = 2 * M_PI * unit(random);
        const double star_dec = dec + r * std::sin(angle);
        // Dividing by cos(dec) keeps the cone round on the sky, since a degree of RA shrinks
        // towards the poles.
        const double star_ra = ra + r * std::cos(angle) / std::cos(star_dec * M_PI / 180);
        stars.push_back({star_ra, star_dec, static_cast<float>(6.0 + 10.0 * unit(random))});
    }
    Field field{catalog::MemoryStarCatalog::from_stars(stars), {},
                from_center_scale_rotation({ra, dec}, {(width - 1) / 2.0, (height - 1) / 2.0}, scale, rotation, flipped)};
    for (const catalog::CatalogStar& star : field.catalog.stars()) {
        const auto pixel = wcs_world_to_pixel(field.truth, star.ra, star.dec);
        if (!pixel || pixel->x < 0 || pixel->y < 0 || pixel->x > width - 1 || pixel->y > height - 1) continue;
        if (unit(random) < 0.1) continue;  // missed by the detector
        // Magnitude 6 gives a flux near 4e5 and magnitude 16 near 40, so the false detections
        // below, at up to 1e4, rank among real stars of magnitude 10 and fainter.
        const double flux = std::pow(10.0, -0.4 * star.mag) * 1e8 * (shuffle_ranks ? unit(random) * 50 : 1.0);
        field.stars.push_back({pixel->x + noise(random), pixel->y + noise(random), flux, float(flux), 5});
    }
    for (int i = 0; i < 20; ++i)  // hot pixels and other false detections
        field.stars.push_back({unit(random) * width, unit(random) * height, 1e4 * unit(random), 1.0f, 1});
    sort_stars_by_flux_desc(field.stars);
    // Cutting after the sort drops the faintest entries; the other way round would drop arbitrary
    // ones.
    if (field.stars.size() > 500) field.stars.resize(500);
    return field;
}

// Compares the sky position of the image centre, not crval and crpix, because two equal solutions
// may use different reference points. At 1.5 arcsec per pixel the 0.5 arcsec limit is a third of a
// pixel.
void expect_close_to_truth(const PlateFit& fit, const Wcs& truth) {
    const SkyPosition found = wcs_pixel_to_world(fit.wcs, (width - 1) / 2.0, (height - 1) / 2.0);
    const SkyPosition expected = wcs_pixel_to_world(truth, (width - 1) / 2.0, (height - 1) / 2.0);
    EXPECT_LT(angular_separation_arcsec(found.ra, found.dec, expected.ra, expected.dec), 0.5);
    EXPECT_NEAR(scale_arcsec_px(fit.wcs) / scale_arcsec_px(truth), 1.0, 1e-3);
    EXPECT_EQ(flipped(fit.wcs), flipped(truth));
    EXPECT_GE(fit.matched_stars, 12u);
}

PlateFit solve_field(const Field& field, SolveHint hint) {
    auto query = [&](double ra, double dec, double radius, std::size_t limit) {
        return field.catalog.cone_query(ra, dec, radius, limit);
    };
    auto fit = solve_hinted_core(field.stars, query, hint, width, height);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the caller goes on with a default PlateFit.
    EXPECT_TRUE(fit.has_value()) << (fit ? "" : fit.error().display());
    return fit ? *fit : PlateFit{};
}

TEST(HintedSolver, NarrowTryAtTheCentre) {
    const Field field = make_field(150.0, 20.0, 1.5, 30.0, false, false);
    expect_close_to_truth(solve_field(field, {150.0, 20.0, 2.0, 1.5, 0.2, 0}), field.truth);
}

// The field centre lies about 0.89 degrees from the hinted one (0.7 * cos 20 in RA, 0.6 in dec),
// beyond the image's half diagonal of 0.52, so the hinted position is not in the image at all.
TEST(HintedSolver, TrialCentresFindAnOffsetField) {
    const Field field = make_field(150.7, 20.6, 1.5, -75.0, false, false);
    expect_close_to_truth(solve_field(field, {150.0, 20.0, 2.0, 1.5, 0.2, 0}), field.truth);
}

TEST(HintedSolver, MirroredField) {
    const Field field = make_field(10.0, -40.0, 2.0, 120.0, true, false);
    expect_close_to_truth(solve_field(field, {10.1, -40.1, 1.0, 2.0, 0.2, 0}), field.truth);
}

TEST(HintedSolver, SameResultWithOneAndManyWorkers) {
    const Field field = make_field(150.7, 20.6, 1.5, -75.0, false, false);
    platform::limit_workers_for_tests(1);
    const PlateFit one = solve_field(field, {150.0, 20.0, 2.0, 1.5, 0.2, 0});
    platform::limit_workers_for_tests(0);
    const PlateFit many = solve_field(field, {150.0, 20.0, 2.0, 1.5, 0.2, 0});
    // Exact equality on doubles is intended: the result may not depend on how work is split
    // between threads.
    EXPECT_EQ(one.wcs.cd, many.wcs.cd);
    EXPECT_EQ(one.wcs.crpix, many.wcs.crpix);
    EXPECT_EQ(one.matched_stars, many.matched_stars);
}

TEST(HintedSolver, TooFewStarsCombinesBothMessages) {
    const Field field = make_field(150.0, 20.0, 1.5, 0.0, false, false);
    // The list is sorted by flux, so these are the three brightest. Three is below both minimums,
    // 4 and 30, and the error must name both.
    const StarList three(field.stars.begin(), field.stars.begin() + 3);
    auto query = [&](double ra, double dec, double radius, std::size_t limit) {
        return field.catalog.cone_query(ra, dec, radius, limit);
    };
    const auto fit = solve_hinted_core(three, query, {150.0, 20.0, 2.0, 1.5, 0.2, 0}, width, height);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().display(),
              "solve failed: solve failed: only 3 stars detected; need at least 4; solve failed: only 3 stars; "
              "rank-robust matching needs at least 30");
}

TEST(LeastSquares, SeparationAndSolvers) {
    EXPECT_EQ(angular_separation_arcsec(0, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(angular_separation_arcsec(0, 0, 180, 0), 648000.0);
    const AffinePair collinear[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    EXPECT_FALSE(fit_affine_pairs(collinear));
    const AffinePair two[] = {{0, 0, 0, 0}, {1, 0, 1, 0}};
    EXPECT_FALSE(fit_affine_pairs(two));
    // These pairs follow X = 2x + 1 and Y = 3y + 2, which gives a, c, e and f below.
    const AffinePair exact[] = {{0, 0, 1, 2}, {1, 0, 3, 2}, {0, 1, 1, 5}};
    const auto fit = fit_affine_pairs(exact);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->a, 2, 1e-12);
    EXPECT_NEAR(fit->e, 3, 1e-12);
    EXPECT_NEAR(fit->c, 1, 1e-12);
    EXPECT_NEAR(fit->f, 2, 1e-12);
}

}  // namespace
}  // namespace vantu::core
