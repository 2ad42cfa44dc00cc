#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

// Ordinary samples mixed with every value the loop treats apart: NaNs with payloads and signs,
// infinities, signed zeros, subnormals, and responses on both sides of 1e-6.
std::vector<float> samples(std::mt19937& random, std::size_t count, float level, float spread) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                              std::bit_cast<float>(0x7fc12345u), std::bit_cast<float>(0xff812345u),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              0.0f, -0.0f, 1e-45f, -1e-39f, 1e-6f, std::nextafter(1e-6f, 1.0f),
                              std::nextafter(1e-6f, 0.0f), -1.0f, 3.4e38f};
    std::normal_distribution<float> normal(level, spread);
    std::uniform_int_distribution<std::size_t> pick(0, 3 * std::size(specials));
    std::vector<float> values(count);
    for (float& value : values) {
        const std::size_t kind = pick(random);
        value = kind < std::size(specials) ? specials[kind] : normal(random);
    }
    return values;
}

// Every build against the baseline, bit for bit, for each set of masters, on runs of every
// length up to a few steps at starts across the arrays, unaligned, leaving the samples outside
// the run as they were.
TEST(CalibrationSampleKernel, BuildsAgreeOnEveryRun) {
    const CalibrationSampleKernel baseline = calibration_sample_kernel_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    std::mt19937 random(25);
    constexpr std::size_t length = 320;
    const std::vector<float> light = samples(random, length, 900.0f, 60.0f);
    const std::vector<float> bias = samples(random, length, 100.0f, 2.0f);
    const std::vector<float> dark = samples(random, length, 140.0f, 9.0f);
    const std::vector<float> flat = samples(random, length, 1.0f, 0.05f);
    const std::size_t starts[] = {0, 1, 5, 77, 150, 230};
    int builds = 0;
    for (const platform::CpuTarget target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
        const CalibrationSampleKernel build = calibration_sample_kernel_for(target);
        if (build == nullptr) continue;
        ++builds;
        for (int present = 1; present < 8; ++present) {
            for (const float scale : {1.0f, 2.0f, 0.37f, 0.0f, std::numeric_limits<float>::infinity()}) {
                for (std::size_t shift = 0; shift < 4; ++shift) {
                    // Each master starts at its own offset from the light, so no two are aligned alike.
                    LightMasterSamples masters;
                    if (present & 4) masters.bias = std::span(bias).subspan(shift);
                    if (present & 2) masters.dark = std::span(dark).subspan(2 * shift);
                    masters.dark_scale = scale;
                    if (present & 1) masters.flat = std::span(flat).subspan(3 * shift);
                    for (const std::size_t begin : starts) {
                        for (std::size_t end = begin; end <= begin + 80; ++end) {
                            std::vector<float> expected = light, got = light;
                            baseline(expected.data() + shift, masters, begin, end);
                            build(got.data() + shift, masters, begin, end);
                            ASSERT_EQ(std::memcmp(expected.data(), got.data(), length * sizeof(float)), 0)
                                << platform::cpu_target_name(target) << " masters " << present << " scale " << scale
                                << " shift " << shift << " run " << begin << ".." << end;
                            for (std::size_t i = 0; i < length; ++i) {
                                if (i >= shift + begin && i < shift + end) continue;
                                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(light[i]))
                                    << "sample " << i << " outside the run " << begin << ".." << end;
                            }
                        }
                    }
                }
            }
        }
    }
    if (builds == 0) GTEST_SKIP() << "no AVX2 on this processor";
}

}  // namespace
}  // namespace vantu::stacking
