/*
 * Checks that the flux sort puts brighter stars first, gives NaNs and signed zeros fixed places,
 * and keeps equal fluxes in input order. Each star's area carries its input tag, so the sorted
 * areas reveal the permutation.
 */
#include "core/star.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace vantu::core {
namespace {

TEST(Star, SortIsBrightestFirstInTotalOrderAndStable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    StarList stars;
    const double fluxes[] = {5.0, -0.0, 0.0, -nan, inf, 5.0, nan, -inf, 7.0, 5.0};
    for (std::uint32_t i = 0; i < std::size(fluxes); ++i) stars.push_back({0, 0, fluxes[i], 0, i});
    // Past the short-list size, so the long-list path is exercised too.
    for (std::uint32_t i = 0; i < 30; ++i) stars.push_back({0, 0, 5.0, 0, 100 + i});
    sort_stars_by_flux_desc(stars);

    std::vector<std::uint32_t> order;
    for (const Star& s : stars) order.push_back(s.area);
    std::vector<std::uint32_t> expected{6, 4, 8, 0, 5, 9};
    for (std::uint32_t i = 0; i < 30; ++i) expected.push_back(100 + i);
    // The tail is 0.0, -0.0, -inf and negative NaN; positive NaN leads, ahead of infinity.
    expected.insert(expected.end(), {2, 1, 7, 3});
    EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace vantu::core
