// Every processor build of the hash sum against the baseline build, on lengths around the
// vector widths and on samples with both zeros.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

namespace vantu::stacking {
namespace {

TEST(SampleHashBuilds, AgreeWithBaseline) {
    std::mt19937 generator(7);
    std::normal_distribution<float> normal(0.0f, 100.0f);
    std::vector<float> samples(65536 + 77);
    for (float& x : samples) x = normal(generator);
    for (std::size_t i = 0; i < samples.size(); i += 13) samples[i] = -0.0f;
    for (std::size_t i = 5; i < samples.size(); i += 17) samples[i] = 0.0f;

    const ChunkHash baseline = chunk_hash_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    // -0.0 and +0.0 hash alike in every build.
    EXPECT_EQ(baseline(std::vector<float>(9, -0.0f).data(), 9), baseline(std::vector<float>(9, 0.0f).data(), 9));
    for (const platform::CpuTarget target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
        const ChunkHash build = chunk_hash_for(target);
        if (build == nullptr) continue;
        for (const std::size_t count : {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 65536, 65536 + 77})
            EXPECT_EQ(build(samples.data(), count), baseline(samples.data(), count))
                << platform::cpu_target_name(target) << " " << count;
    }
}

}  // namespace
}  // namespace vantu::stacking
