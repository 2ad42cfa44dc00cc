// The dense solver's pivot rule and the fits' failure paths.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "background/background_fit.hpp"
#include "background/surface_fit.hpp"

namespace vantu::background {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SolveDenseSystem, NanRanksAboveInfinityAndPassesTheSingularTest) {
    // A NaN pivot wins over inf and is not refused: the solution is NaN, not an error.
    const auto solved = solve_dense_system({{inf, 1.0}, {nan, 1.0}}, {1.0, 2.0});
    ASSERT_TRUE(solved.has_value());
    EXPECT_TRUE(std::isnan((*solved)[0]) || std::isnan((*solved)[1]));
}

TEST(SolveDenseSystem, LaterRowWinsATie) {
    // Rows with equal pivot magnitude: the lower row is used first, which shows in the rounding
    // of an ill-conditioned second column; with the upper row first it would differ.
    const DenseMatrix a = {{2.0, 1.0 + 0x1p-52}, {-2.0, 1.0}};
    const std::vector<double> b = {3.0, 1.0 / 3.0};
    const auto solved = solve_dense_system(a, b);
    ASSERT_TRUE(solved.has_value());
    // Elimination with row 1 as pivot, written out.
    const double r0 = 1.0 / -2.0, rb = (1.0 / 3.0) / -2.0;
    const double a11 = (1.0 + 0x1p-52) - r0 * 2.0, b1 = 3.0 - 2.0 * rb;
    const double y = b1 / a11;
    const double x = rb - y * r0;
    EXPECT_EQ((*solved)[0], x);
    EXPECT_EQ((*solved)[1], y);
}

TEST(SolveDenseSystem, SmallPivotIsSingular) {
    const auto solved = solve_dense_system({{1e-14, 0.0}, {0.0, 1.0}}, {1.0, 1.0});
    ASSERT_FALSE(solved.has_value());
    EXPECT_EQ(solved.error().display(), "background surface fit is singular");
}

std::vector<BackgroundSample> grid_samples(std::size_t count, double dispersion) {
    std::vector<BackgroundSample> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back({{0.1 + 0.001 * double(i % 5)}, (i % 6) * 10, (i / 6) * 10, dispersion, 1.0,
                           SampleStatus::accepted});
    return samples;
}

TEST(FitBackgroundSamples, NonFiniteCoefficientsAreRefusedAtTheEnd) {
    // NaN dispersions give NaN weights; the fit goes through and its model is refused.
    BackgroundFitOptions options;
    options.fit_rejection_iterations = 0;
    const auto fitted = fit_background_samples(grid_samples(30, nan), 1, 60, 60, 1, options);
    ASSERT_FALSE(fitted.has_value());
    EXPECT_EQ(fitted.error().display(), "invalid fitted background: polynomial coefficients must all be finite");
}

TEST(FitBackgroundSamples, EqualDispersionsWeighHalfAndZeroDispersionsOne) {
    BackgroundFitOptions options;
    for (const auto& [dispersion, weight] : {std::pair{0.01, 0.5f}, std::pair{0.0, 1.0f}}) {
        const auto fitted = fit_background_samples(grid_samples(30, dispersion), 1, 60, 60, 1, options);
        ASSERT_TRUE(fitted.has_value());
        for (const StoredBackgroundSample& sample : fitted->samples) EXPECT_EQ(sample.weight, weight);
    }
}

TEST(FitBackgroundSamples, TooFewQuietSamplesKeepTheQuietestInDispersionOrder) {
    // 11 quiet samples and 9 far above the noise threshold: one noisy one must come back.
    std::vector<BackgroundSample> samples = grid_samples(20, 1.0);
    for (std::size_t i = 0; i < 20; ++i)
        samples[i].dispersion = i % 2 == 0 && i < 18 ? 100.0 + double(i) : 1.0 + 0.001 * double(i);
    BackgroundFitOptions options;
    options.fit_rejection_iterations = 0;
    const auto fitted = fit_background_samples(samples, 1, 60, 60, 1, options);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_EQ(fitted->diagnostics.accepted_samples, 12u);
    EXPECT_EQ(fitted->diagnostics.rejected_noise, 8u);
    for (std::size_t i = 1; i < fitted->samples.size(); ++i)
        EXPECT_LE(fitted->samples[i - 1].dispersion, fitted->samples[i].dispersion);
}

TEST(FitBackgroundSurface, RadialBasisNeedsFourControlPoints) {
    const auto fitted =
        fit_background_surface(grid_samples(3, 0.0), 60, 60, 1, RadialBasisSpec{0.01, 16});
    ASSERT_FALSE(fitted.has_value());
    EXPECT_EQ(fitted.error().display(), "not enough usable background samples: found 3, need at least 4");
}

}  // namespace
}  // namespace vantu::background
