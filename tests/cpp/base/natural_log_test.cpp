/*
 * Measures natural_log against the standard library in units of the last place, then pins its
 * special values. The variant for arguments outside the subnormals is held to natural_log itself,
 * bit for bit, so the accuracy found in the first test carries over to it. Fixed seeds make each
 * run draw the same arguments.
 */
#include "base/natural_log.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace vantu::base {
namespace {

// Neighbouring doubles of one sign have neighbouring bit patterns, so the integer difference
// counts the steps between them. Both arguments need the same sign for that.
std::int64_t ulps_apart(double a, double b) {
    const auto ia = std::bit_cast<std::int64_t>(a), ib = std::bit_cast<std::int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(NaturalLog, WithinOneUlpOfTheLibrary) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> squared_distances(1e-24, 8.0);
    std::int64_t worst = 0;
    for (int i = 0; i < 2000000; ++i) {
        double x = squared_distances(rng);
        if (i % 2 == 1) {  // any positive finite double, subnormals included
            // Clearing the sign bit of random bits spreads the arguments over all exponents, where
            // a uniform draw would hardly reach the tiny ones.
            x = std::bit_cast<double>(rng() & 0x7fffffffffffffffull);
            if (!std::isfinite(x) || x == 0.0) continue;
        }
        worst = std::max(worst, ulps_apart(natural_log(x), std::log(x)));
    }
    EXPECT_LE(worst, 1);
}

TEST(NaturalLog, SpecialValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(natural_log(1.0), 0.0);
    EXPECT_EQ(natural_log(0.0), -inf);
    EXPECT_EQ(natural_log(-0.0), -inf);
    EXPECT_EQ(natural_log(inf), inf);
    EXPECT_TRUE(std::isnan(natural_log(-1.0)));
    EXPECT_TRUE(std::isnan(natural_log(std::numeric_limits<double>::quiet_NaN())));
}

TEST(NaturalLog, OutsideSubnormalsGivesTheSameBits) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Comparing bits lets a NaN equal itself and tells -0.0 from 0.0, neither of which == does.
    const auto same_bits = [](double x) {
        return std::bit_cast<std::uint64_t>(natural_log_outside_subnormals(x)) ==
               std::bit_cast<std::uint64_t>(natural_log(x));
    };
    for (const double x : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), -1.0,
                           -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(), 1e-24})
        EXPECT_TRUE(same_bits(x)) << x;
    std::mt19937_64 rng(2);
    for (int i = 0; i < 1000000; ++i) {  // every sign, exponent and mantissa
        const double x = std::bit_cast<double>(rng());
        // Positive subnormals are the one range left out. Negative ones stay in.
        if (x > 0.0 && x < std::numeric_limits<double>::min()) continue;
        ASSERT_TRUE(same_bits(x)) << std::hexfloat << x;
    }
}

}  // namespace
}  // namespace vantu::base
