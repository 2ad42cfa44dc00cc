// Resampling into a buffer handed back from an earlier frame: its stale values must not show
// through, uncovered samples included.
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/resampling/resample_to_reference_grid.hpp"
#include "sample_buffer.hpp"

namespace vantu::stacking {
namespace {

StackImage random_image(std::size_t width, std::size_t height, std::size_t channels, std::mt19937& random) {
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    std::vector<float> samples(width * height * channels);
    for (float& v : samples) v = value(random);
    return *new_stack_image(width, height, channels, samples_of(samples));
}

// Turns samples into their bit patterns, so that two NaNs with the same bits compare equal and
// zeros of opposite sign do not.
std::vector<std::uint32_t> bits(std::span<const float> samples) {
    std::vector<std::uint32_t> out;
    for (float v : samples) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

TEST(ResamplingReuse, StaleBufferGivesTheFreshResult) {
    std::mt19937 random(11);
    const SimilarityTransform turned{1.01, 0.2, 9.5, -6.25};  // leaves corners of the grid uncovered
    // Shifted 3.5 and -2 px, slightly sheared, about the grid's centre.
    const PolynomialWarp warp{1, {43.5, 40.0, 0.4}, {23.0, -0.4, 40.0}, 40.0, 25.0, 40.0};
    // All three modes run on the same source, since each could leave stale samples behind in its
    // own way.
    const ResamplingMode modes[] = {BilinearSampling{}, Lanczos3Sampling{}, PhotositeSampling{}};
    const GridRegion whole{0, 0, 80, 50};
    for (const std::size_t channels : {1u, 3u}) {
        const StackImage source = random_image(80, 50, channels, random);
        // The warp is passed by reference and so must outlive both calls, while the similarity
        // transform is held by value.
        for (const ResampleTransform& transform : {ResampleTransform(turned), ResampleTransform(std::cref(warp))}) {
            for (const ResamplingMode& mode : modes) {
                // Photosite sampling is tried on three-channel images only.
                if (std::holds_alternative<PhotositeSampling>(mode) && channels != 3) continue;
                // No buffer is handed in here, which makes this the reference for both reused
                // sizes.
                auto fresh = resample_to_reference_grid(source, 80, 50, whole, transform, mode);
                ASSERT_TRUE(fresh.has_value());
                // The first size fits the output exactly, 4000 samples for one channel or 12000
                // for three. The second, 17, never fits, so the call must cope with a buffer of
                // the wrong length. The fill of 123 is an ordinary finite value, so a sample left
                // unwritten differs from the fresh result.
                for (const std::size_t stale_size : {std::size_t{80 * 50} * channels, std::size_t{17}}) {
                    auto reused = resample_to_reference_grid(source, 80, 50, whole, transform, mode,
                                                             base::filled_buffer(stale_size, 123.0f));
                    ASSERT_TRUE(reused.has_value());
                    EXPECT_EQ(bits(fresh->samples()), bits(reused->samples()))
                        << "channels " << channels << " mode " << mode.index() << " stale " << stale_size;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
