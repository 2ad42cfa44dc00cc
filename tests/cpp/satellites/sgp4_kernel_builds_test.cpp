// Every processor build of the SGP4 kernel gives the same bits on the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "satellites/toolkit/kernel_trig.hpp"
#include "satellites/toolkit/kernel_trig_lanes.hpp"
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
                  {1.0027, 0.0002, 0.001, 0.0}, {1.2, 0.1, 0.1, 1e-4}, {6.0, 0.3, 2.5, 1e-4},
                  // Deep space at the 0.2 rad switch to Lyddane's form, and nearly equatorial,
                  // where the periodics turn the inclination negative at some times.
                  {1.2, 0.05, 0.2, 0.0}, {3.0, 0.01, 1e-5, 0.0}};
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

struct KernelRun {
    std::vector<double> position, velocity;
    std::vector<std::int32_t> error;
};

KernelRun run(Sgp4Kernel kernel, const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count) {
    KernelRun out{std::vector<double>(3 * count), std::vector<double>(3 * count), std::vector<std::int32_t>(count)};
    kernel(model, since_epoch_us, count, {out.position.data(), out.velocity.data(), out.error.data()});
    return out;
}

// Bit for bit, so NaN and -0 count; an empty run's data() may be null, which memcmp must not see.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return std::ranges::equal(std::as_bytes(std::span(a)), std::as_bytes(std::span(b)));
}

void expect_same_bits(const KernelRun& a, const KernelRun& b, const char* build) {
    EXPECT_TRUE(same_bits(a.position, b.position)) << build;
    EXPECT_TRUE(same_bits(a.velocity, b.velocity)) << build;
    EXPECT_EQ(a.error, b.error) << build;
}

// Years either side of epoch in a shuffled order, so resonance walks restart and turn back, and
// high-drag sets decay at some times and not others.
std::vector<std::int64_t> shuffled_microseconds() {
    std::vector<std::int64_t> microseconds;
    for (int i = -100; i <= 100; ++i) microseconds.push_back(i * 9'102'000'001LL);
    for (int i = 1; i <= 40; ++i) microseconds.push_back((i % 2 ? -1 : 1) * i * i * 59'838'000'007LL);
    std::shuffle(microseconds.begin(), microseconds.end(), std::mt19937_64(5));
    return microseconds;
}

// The baseline build takes one instant at a time; the vector builds must give its bits in every
// lane, for any count and start (whole wide groups, narrow ones and short ends), whatever their
// neighbours in a register.
TEST(Sgp4KernelBuilds, AllBuildsGiveTheOneInstantBits) {
    const std::vector<std::int64_t> microseconds = shuffled_microseconds();
    const auto builds = runnable_sgp4_kernel_builds();
    ASSERT_FALSE(builds.empty());
    const Sgp4Kernel one_at_a_time = builds.back().kernel;
    ASSERT_STREQ(builds.back().name, "baseline");
    for (const MeanElements& elements : element_sets()) {
        const auto model = initialise_sgp4(elements);
        ASSERT_TRUE(model.has_value());
        for (const std::size_t start : {0u, 1u}) {
            for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 49u, 240u}) {
                const KernelRun expected = run(one_at_a_time, *model, microseconds.data() + start, count);
                for (const Sgp4KernelBuild& build : builds)
                    expect_same_bits(run(build.kernel, *model, microseconds.data() + start, count), expected, build.name);
            }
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

// Two lanes in plain SSE2 registers, enough to put a common and an odd argument side by side.
struct TwoLanes : trig::lanes::LaneMembers<TwoLanes> {
    static constexpr std::size_t width = 2;
    using Vector = double __attribute__((vector_size(16)));
    using Mask = decltype(Vector{} < Vector{});
    using Bits = std::uint64_t __attribute__((vector_size(16)));
    static Vector broadcast(double value) { return Vector{value, value}; }
    static Vector load(const double* from) { return Vector{from[0], from[1]}; }
    static void store(double* to, Vector value) {
        to[0] = value[0];
        to[1] = value[1];
    }
    static Vector select(Mask mask, Vector a, Vector b) {
        return (Vector)(((Bits)a & (Bits)mask) | ((Bits)b & ~(Bits)mask));
    }
    static bool all(Mask mask) { return mask[0] != 0 && mask[1] != 0; }
    static Vector abs(Vector x) { return Vector{std::fabs(x[0]), std::fabs(x[1])}; }
    static Vector truncate(Vector x) { return Vector{std::trunc(x[0]), std::trunc(x[1])}; }
};

// The bits, except that every NaN counts as one: which operand's NaN a sum passes on is the
// compiler's choice, since it may swap the operands.
std::uint64_t bits_of(double x) { return std::isnan(x) ? 0x7ff8000000000000 : std::bit_cast<std::uint64_t>(x); }

// Every lane gives the one-value form's bits, the huge, zero, infinite and NaN arguments that
// the lanes hand back to that form included, beside ordinary ones.
TEST(KernelTrig, LanesGiveTheOneValueBits) {
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double odd[] = {0.0, -0.0, inf, -inf, nan, 1e300, -1e16, 7e15, 4.9e-324, 1e-310, -2.5e8, 1.5707963267948966};
    // Whole turns and their neighbours, where a quotient by 2 pi sits on a whole number.
    const double near_whole_turns[] = {two_pi,         3.0 * two_pi,   -5.0 * two_pi, std::nextafter(two_pi, 0.0),
                                       1.0e6 * two_pi, 3.0e6 * two_pi};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> ordinary(-50.0, 50.0);
    for (const double a : odd) {
        for (const double b : {ordinary(random), a}) {
            for (const auto& [first, second] : {std::pair{a, b}, std::pair{b, a}}) {
                const TwoLanes::Vector x{first, second};
                const auto lanes = TwoLanes::sine_cosine(x);
                const TwoLanes::Vector turns = TwoLanes::reduce_turns(x);
                for (const double c : odd) {
                    const TwoLanes::Vector angle = TwoLanes::atan2(x, TwoLanes::Vector{c, -c});
                    EXPECT_EQ(bits_of(angle[0]), bits_of(trig::atan2(first, c))) << first << " " << c;
                    EXPECT_EQ(bits_of(angle[1]), bits_of(trig::atan2(second, -c))) << second << " " << -c;
                }
                for (int k = 0; k < 2; ++k) {
                    const double value = k == 0 ? first : second;
                    const trig::SineCosine one = trig::sine_cosine(value);
                    EXPECT_EQ(bits_of(lanes.sine[k]), bits_of(one.sine)) << value;
                    EXPECT_EQ(bits_of(lanes.cosine[k]), bits_of(one.cosine)) << value;
                    EXPECT_EQ(bits_of(turns[k]), bits_of(trig::reduce_turns(value))) << value;
                }
            }
        }
    }
    for (const double a : near_whole_turns) {
        for (const double b : {a, std::nextafter(a, 0.0), std::nextafter(a, 2.0 * a), 0.5 * a}) {
            const TwoLanes::Vector turns = TwoLanes::reduce_turns(TwoLanes::Vector{a, b});
            EXPECT_EQ(bits_of(turns[0]), bits_of(trig::reduce_turns(a))) << a;
            EXPECT_EQ(bits_of(turns[1]), bits_of(trig::reduce_turns(b))) << b;
        }
    }
}

// The lanes' two-thirds power is libm's pow to the bit: at resonant ratios, across the range the
// lanes work out themselves, at its edges and outside it, where libm takes over.
TEST(KernelTrig, TwoThirdsPowerGivesTheLibraryBits) {
    constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {0.0, -0.0, -17.0, inf, -inf, nan, 4.9e-324, 1e-300, 1e300, 1.0, 8.0, 27.0, 64.0,
                                  0x1p-20, std::nextafter(0x1p-20, 0.0), 0x1p20, std::nextafter(0x1p20, 0.0),
                                  std::nextafter(1.0, 2.0), std::nextafter(8.0, 0.0)};
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> resonant(4.0, 32.0), exponent(-24.0, 24.0);
    for (int i = 0; i < 400000; ++i) values.push_back(i % 2 ? resonant(random) : std::exp2(exponent(random)));
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const TwoLanes::Vector power = TwoLanes::two_thirds_power(TwoLanes::Vector{values[i], values[i + 1]});
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(bits_of(power[k]), bits_of(std::pow(values[i + k], 2.0 / 3.0))) << values[i + k];
    }
}

// Lanes of 64-bit integers become the doubles the scalar conversion gives, rounding included.
TEST(KernelTrig, WholeNumbersConvertAsTheScalarCast) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max(), least = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> values = {0, 1, -1, most, least, least + 1, most - 1, (1LL << 53) + 1, -(1LL << 53) - 1,
                                        (1LL << 54) + 2, (1LL << 54) + 6, 0xFFFFFFFF, -0xFFFFFFFFLL, 1LL << 32,
                                        -(1LL << 31), 1LL << 31};
    std::mt19937_64 random(17);
    for (int i = 0; i < 100000; ++i) values.push_back(static_cast<std::int64_t>(random()) >> (i % 64));
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const TwoLanes::Vector bits{std::bit_cast<double>(values[i]), std::bit_cast<double>(values[i + 1])};
        const TwoLanes::Vector whole = TwoLanes::whole_number(bits);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(bits_of(whole[k]), bits_of(static_cast<double>(values[i + k]))) << values[i + k];
    }
}

}  // namespace
}  // namespace vantu::satellites::toolkit
