// Each vector build of bilinear and Lanczos-3 resampling against the scalar path, bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/resampling/resampling_groups.hpp"
#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// About two samples in `one_in` are NaN or -inf, one -0.
StackImage random_image(std::size_t width, std::size_t height, std::size_t channels, int one_in, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-10.0f, 1000.0f);
    std::uniform_int_distribution<int> kind(0, one_in - 1);
    std::vector<float> samples(width * height * channels);
    for (float& v : samples) {
        // One draw picks the kind: with one_in = 50, the values 0, 1 and 2 each come up once in 50
        // samples on average and the other 47 give an ordinary value. one_in must be at least 1
        // for the distribution to be valid.
        const int k = kind(random);
        v = k == 0 ? std::numeric_limits<float>::quiet_NaN() : k == 1 ? -std::numeric_limits<float>::infinity()
            : k == 2 ? -0.0f : value(random);
    }
    return *new_stack_image(width, height, channels, samples_of(samples));
}

// Runs one build on a 70 x 45 grid, with null selecting the scalar path. The choice is global, so
// the former one is restored before the result is checked, and the samples are copied out because
// the span refers to the local image.
std::vector<float> resampled(const StackImage& source, const GridRegion& region, const SimilarityTransform& t,
                             const ResamplingMode& mode, const ResamplingGroups* build) {
    const ResamplingGroups* chosen = resampling_groups();
    use_resampling_groups_for_tests(build);
    auto out = resample_to_reference_grid(source, 70, 45, region, t, mode);
    use_resampling_groups_for_tests(chosen);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    const auto samples = out->samples();
    return std::vector<float>(samples.begin(), samples.end());
}

TEST(ResamplingBuilds, VectorBuildsEqualScalar) {
    const auto builds = runnable_resampling_groups();
    if (builds.empty()) GTEST_SKIP() << "no vector build on this processor";
    // A fixed seed makes a reported mismatch reproducible.
    std::mt19937 random(4);
    // The second value is the rotation in radians. The set runs from the identity and
    // near-identity shifts through slight turns to a quarter turn and nearly a half turn, as a
    // fast path may treat these differently.
    const SimilarityTransform transforms[] = {
        {1.0, 0.0, 0.0, 0.0},         {1.0, 0.0, -5e-10, 2e-9},   {1.02, 0.3, 4.5, -3.25},
        {0.9, -2.0, 60.0, 50.0},      {1.0, 1.5707963267948966, 44.0, 0.0},
        {1.3, 3.0, 75.0, 40.0},       {1.0, 1e-3, 0.5, 0.5},      {1.0, 0.0087, 0.25, 0.75},
        {1.0, -0.02, 0.0, 1.5},
    };
    // The whole grid, an inner part, a small patch and a single row at the bottom, since 44 is the
    // last of 45 rows. Widths such as 61, 9 and 33 leave a remainder after any even group size.
    const GridRegion regions[] = {{0, 0, 70, 45}, {3, 2, 61, 40}, {1, 7, 9, 3}, {0, 44, 33, 1}};
    const std::pair<const char*, ResamplingMode> modes[] = {{"bilinear", BilinearSampling{}},
                                                             {"lanczos3", Lanczos3Sampling{}}};
    for (const std::size_t channels : {1u, 3u}) {
        // A 67 x 43 channel has 2881 samples, so 50 gives about 58 of each special value, while
        // 3000 gives about one and leaves long clean runs.
        for (const int one_in : {50, 3000}) {
            const StackImage source = random_image(67, 43, channels, one_in, random);
            for (const auto& [mode_name, mode] : modes) {
                for (const auto& t : transforms) {
                    for (const auto& region : regions) {
                        const auto scalar = resampled(source, region, t, mode, nullptr);
                        for (const ResamplingGroups& build : builds) {
                            const auto vector = resampled(source, region, t, mode, &build);
                            ASSERT_EQ(scalar.size(), vector.size());
                            // Compared as bits because NaN never equals itself and -0 equals 0 as
                            // floats.
                            for (std::size_t i = 0; i < scalar.size(); ++i)
                                ASSERT_EQ(std::bit_cast<std::uint32_t>(scalar[i]),
                                          std::bit_cast<std::uint32_t>(vector[i]))
                                    << build.name << " " << mode_name << " channels " << channels << " rotation "
                                    << t.rotation << " sample " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
