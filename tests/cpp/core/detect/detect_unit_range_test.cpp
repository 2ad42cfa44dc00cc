// The rescale's builds against each other: the AVX-512 build's reciprocal must round every
// sample as the baseline's division does, also at extreme scales and awkward samples.
#include "core/detect/detect_unit_range.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processor/cpu_features.hpp"

namespace vantu::core {
namespace {

// Both builds rescale the same samples and must agree in every bit. The baseline serves as the
// reference, so the test needs a processor that can run the AVX-512 build.
TEST(DetectUnitRange, EveryBuildRoundsLikeTheDivision) {
    if (!platform::cpu_supports(platform::CpuTarget::avx512)) GTEST_SKIP() << "no AVX-512 on this processor";
    std::mt19937 random(9);
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // Includes a minimum and range below the smallest normal float, and a range of 6e38, which is
    // beyond the largest float.
    const UnitRange scales[] = {{0.0, 3.0},       {150.0, 2400.0},   {-1.0, 7.0},  {1e-40, 1e-38},
                                {-3e38, 6e38},    {0.1f, 0.7f - 0.1f}, {1000.0, 1.0}, {0.0, 65535.0}};
    for (const UnitRange& scale : scales) {
        // Drawn in double, because that range does not fit a float.
        std::uniform_real_distribution<double> across(scale.minimum, scale.minimum + scale.range);
        std::vector<float> samples(1 << 20);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Of every 16 samples, five are special cases and eleven are spread evenly over the
            // range.
            switch (i % 16) {
                case 0: samples[i] = float(scale.minimum); break;
                case 1: samples[i] = std::nextafter(float(scale.minimum), infinity); break;
                case 2: samples[i] = i % 3 ? std::numeric_limits<float>::quiet_NaN() : -infinity; break;
                // The mask clears the exponent and keeps sign and fraction, which leaves
                // subnormals and signed zeros.
                case 3: samples[i] = std::bit_cast<float>(std::uint32_t(random()) & 0x807fffffu); break;
                case 4: samples[i] = float(std::round(across(random))); break;
                default: samples[i] = float(across(random));
            }
        }
        std::vector<float> divided(samples.size()), multiplied(samples.size());
        baseline::rescale_to_unit_range(samples.data(), divided.data(), samples.size(), scale);
        avx512::rescale_to_unit_range(samples.data(), multiplied.data(), samples.size(), scale);
        // Bits are compared so that NaN results can match and zeros of different sign cannot.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(multiplied[i]), std::bit_cast<std::uint32_t>(divided[i]))
                << "sample " << samples[i] << " scale " << scale.minimum << " + " << scale.range;
    }
}

}  // namespace
}  // namespace vantu::core
