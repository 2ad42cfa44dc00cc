// Every processor build of the SGP4 kernel gives the same bits on the same inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"
#include "satellites/toolkit/sgp4_model.hpp"

namespace vantu::satellites::toolkit {
namespace {

constexpr double two_pi = 6.283185307179586;

// Near-earth, high-drag, 12-hour resonant, synchronous and Lyddane (low inclination) orbits.
std::vector<MeanElements> element_sets() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> angle(0.0, two_pi);
    const struct {
        double rev_per_day, eccentricity, inclination, bstar;
    } shapes[] = {{15.5, 0.0007, 0.9, 4e-5}, {16.2, 0.002, 1.7, 5e-3}, {2.006, 0.72, 1.1, 1e-4},
                  {1.0027, 0.0002, 0.001, 0.0}, {1.2, 0.1, 0.1, 1e-4}, {6.0, 0.3, 2.5, 1e-4}};
    std::vector<MeanElements> sets;
    for (const auto& shape : shapes) {
        MeanElements e;
        e.epoch_utc_us = 1'600'000'000'000'000;
        e.bstar = shape.bstar;
        e.inclination = shape.inclination;
        e.right_ascension = angle(random);
        e.eccentricity = shape.eccentricity;
        e.argument_of_perigee = angle(random);
        e.mean_anomaly = angle(random);
        e.mean_motion = shape.rev_per_day * two_pi / 1440.0;
        sets.push_back(e);
    }
    return sets;
}

TEST(Sgp4KernelBuilds, AllBuildsGiveTheSameBits) {
    std::vector<double> minutes;
    for (int i = -100; i <= 100; ++i) minutes.push_back(i * 151.7);
    const std::size_t n = minutes.size();
    const auto builds = runnable_sgp4_kernel_builds();
    ASSERT_FALSE(builds.empty());
    for (const MeanElements& elements : element_sets()) {
        const auto model = initialise_sgp4(elements);
        ASSERT_TRUE(model.has_value());
        std::vector<double> first_r(3 * n), first_v(3 * n);
        std::vector<std::int32_t> first_e(n);
        builds[0].kernel(*model, minutes.data(), n, {first_r.data(), first_v.data(), first_e.data()});
        for (const Sgp4KernelBuild& build : builds) {
            std::vector<double> r(3 * n), v(3 * n);
            std::vector<std::int32_t> e(n);
            build.kernel(*model, minutes.data(), n, {r.data(), v.data(), e.data()});
            EXPECT_EQ(0, std::memcmp(r.data(), first_r.data(), r.size() * sizeof(double))) << build.name;
            EXPECT_EQ(0, std::memcmp(v.data(), first_v.data(), v.size() * sizeof(double))) << build.name;
            EXPECT_EQ(e, first_e) << build.name;
        }
    }
}

TEST(Sgp4Model, RefusesElementsNoPropagationCanUse) {
    MeanElements e = element_sets().front();
    e.eccentricity = 1.0;
    EXPECT_FALSE(initialise_sgp4(e).has_value());
    e = element_sets().front();
    e.mean_motion = -1.0;
    EXPECT_FALSE(initialise_sgp4(e).has_value());
    e = element_sets().front();
    e.bstar = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(initialise_sgp4(e).has_value());
}

// The kernel's own trigonometry stays within a few units in the last place of libm's.
TEST(KernelTrig, AgreesWithTheLibraryOverTheKernelsRange) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> angle(-2.0e4, 2.0e4);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        const double x = i < 1000 ? i * 0.7853981633974483 - 400.0 : angle(random);
        const trig::SineCosine sc = trig::sine_cosine(x);
        EXPECT_NEAR(sc.sine, std::sin(x), 4e-16 + 1e-19 * std::fabs(x)) << x;
        EXPECT_NEAR(sc.cosine, std::cos(x), 4e-16 + 1e-19 * std::fabs(x)) << x;
        const double y = coordinate(random), z = coordinate(random) * (i % 7 == 0 ? 1e-9 : 1.0);
        EXPECT_NEAR(trig::atan2(y, z), std::atan2(y, z), 1e-15) << y << " " << z;
        EXPECT_NEAR(trig::reduce_turns(x), std::fmod(x, two_pi), 1e-11) << x;
    }
    EXPECT_EQ(trig::atan2(0.0, -1.0), std::atan2(0.0, -1.0));
    EXPECT_EQ(trig::atan2(-1.0, 0.0), std::atan2(-1.0, 0.0));
    EXPECT_TRUE(std::isnan(trig::sin(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace vantu::satellites::toolkit
