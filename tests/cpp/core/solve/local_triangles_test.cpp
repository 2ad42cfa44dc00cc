// The lookup index of triangle matching must find exactly what a scan of every triangle finds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/solve/local_triangles.hpp"
#include "core/solve/triangle_descriptors.hpp"

namespace vantu::core {
namespace {

// The negated comparison lets a NaN ratio pass, which the plain <= would not. The order of the two
// divisions matters too: another order may round differently at the edge.
bool passes_scale(double size, double image_size, double s, double tolerance) {
    return !(std::abs(size / image_size / s - 1.0) > tolerance);
}

// One direction only: the window may hold sizes that fail the scale test, but must not miss one
// that passes. A lookup that uses it therefore still has to apply the exact test.
TEST(LocalTriangles, SizeWindowHoldsEverySizeThatPassesTheScaleTest) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const double tolerance : {0.0, 0.05, 0.2, 0.999999, 1.0, 3.0, 1e7}) {
        for (int trial = 0; trial < 2000; ++trial) {
            const double image_size = std::ldexp(0.5 + unit(random), static_cast<int>(unit(random) * 40) - 20);
            const double s = std::ldexp(0.5 + unit(random), -static_cast<int>(unit(random) * 30));
            const auto [least, most] = size_window(image_size, s, tolerance);
            // Sizes at the very edges of the test, a few units in the last place either side.
            for (const double edge : {1.0 - tolerance, 1.0 + tolerance}) {
                double size = edge * image_size * s;
                // Going 8 steps down and then testing 16 values upwards covers both sides of the
                // edge. With a tolerance of 1 or more the lower edge is zero or negative, and the
                // size > 0 check below skips what is not a size.
                for (int step = 0; step < 8; ++step) size = std::nextafter(size, 0.0);
                for (int step = 0; step < 16; ++step, size = std::nextafter(size, INFINITY)) {
                    if (size > 0.0 && passes_scale(size, image_size, s, tolerance)) {
                        ASSERT_TRUE(size >= least && size <= most) << size << " tolerance " << tolerance;
                    }
                }
            }
        }
    }
}

TEST(LocalTriangles, LookupFindsWhatAFullScanFinds) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> coordinate(-0.5, 0.5);
    std::vector<PlanePoint> stars(60);
    for (PlanePoint& p : stars) p = {coordinate(random), coordinate(random)};
    // At 4e-4 a 2000 x 1500 image spans 0.8 x 0.6 in plane units, comparable to the unit square of
    // stars, so triangles of similar size exist on both sides.
    const double field = 0.75, s = 4e-4;
    LocalTriangles local;
    local.rebuild(stars, field);
    // Indices passed to the callback must refer to this order, the one build_triangles gives for
    // the same stars.
    const std::vector<TriangleDescriptor> all = build_triangles(stars);
    std::vector<PlanePoint> image(20);
    for (PlanePoint& p : image) p = {(coordinate(random) + 0.5) * 2000, (coordinate(random) + 0.5) * 1500};
    for (const double tolerance : {0.05, 0.2, 2.0}) {
        std::size_t found = 0;
        for (const TriangleDescriptor& triangle : build_triangles(image)) {
            std::vector<std::uint32_t> visited, scanned;
            local.for_each_similar(triangle, s, tolerance, [&](std::uint32_t index, double k1, double k2) {
                EXPECT_EQ(k1, all[index].k1);
                EXPECT_EQ(k2, all[index].k2);
                visited.push_back(index);
            });
            for (std::uint32_t i = 0; i < all.size(); ++i)
                if (std::abs(all[i].k1 - triangle.k1) <= 0.01 && std::abs(all[i].k2 - triangle.k2) <= 0.01 &&
                    passes_scale(all[i].size, triangle.size, s, tolerance))
                    scanned.push_back(i);
            // The lookup may visit in any order, so only the sets are compared. Duplicates survive
            // the sort, and a triangle visited twice would fail the test.
            std::sort(visited.begin(), visited.end());
            ASSERT_EQ(visited, scanned);
            found += visited.size();
        }
        // Without this, two empty lists for every triangle would pass as agreement.
        EXPECT_GT(found, 0u) << "tolerance " << tolerance;
    }
}

}  // namespace
}  // namespace vantu::core
