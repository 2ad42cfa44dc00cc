/*
 * Checks that the runnable builds of the drizzle row kernel give the same flux and weight sums,
 * bit for bit. A helper makes a noise frame, marks some samples as rejected, prepares the frame
 * against a new accumulator and runs one build over the output band by band. The test repeats this
 * for each build over several widths, channel counts and rotations, with and without a polynomial
 * warp. The accumulator must exist first, since both the frame's preparation and the grid are
 * derived from it. The fixed seed is what makes the sums of separate calls comparable.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/drizzle/drizzle_preparation.hpp"
#include "stacking/drizzle/drizzle_rows.hpp"
#include "stacking/normalization/normalization_map.hpp"
#include "sample_buffer.hpp"

namespace vantu::stacking {
namespace {

struct Sums {
    std::vector<float> flux, weight;
};

// Every band of the output through one build, on a frame rotated by `rotation` with NaN samples.
Sums drizzle_with(const DrizzleRowsBuild& build, std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                  double rotation, std::optional<PolynomialWarp> warp) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(10.0f, 3.0f);
    std::vector<float> samples(width * height * channels);
    for (float& sample : samples) sample = noise(random);
    if (!samples.empty()) samples[samples.size() / 2] = NAN;
    const StackImage image = *new_stack_image(width, height, channels, samples_of(samples));
    RegisteredFrameMapping registration;
    registration.transform = {1.01, rotation, 1.5, -0.5};
    registration.warp = std::move(warp);
    const NormalizationMap map = identity_normalization_map(image);
    SampleOutcomeCodes codes(width * height * channels);
    // Every seventh sample is rejected. Seven shares no factor with three, so in colour frames the
    // rejections move through the channels and a pixel can lose one channel while keeping the
    // others.
    for (std::size_t k = 0; k < codes.count(); ++k)
        codes.mark(k, k % 7 == 0 ? SampleOutcome::Rejected : SampleOutcome::Integrated);
    const std::vector<float> all_weights = {1.0f, 0.5f, 2.0f};
    // The first channels entries are taken, so the helper handles at most three channels.
    const std::vector<float> weights(all_weights.begin(), all_weights.begin() + std::ptrdiff_t(channels));
    const DrizzleFrame frame{weights, image, registration, map, codes, std::nullopt, 0, 0};
    DrizzleAccumulator accumulator = *new_drizzle_accumulator(width, height, channels, {std::nullopt, 3});
    std::vector<PreparedDrizzleFrame> prepared;
    prepared.push_back(*prepare_drizzle_frame(accumulator, frame));
    const DrizzleGrid grid = drizzle_grid(accumulator);
    const std::size_t band = drizzle_band_rows * grid.output_width * channels;
    for (std::uint64_t row = 0; row < grid.output_height; row += drizzle_band_rows) {
        const std::size_t first = row * grid.output_width * channels;
        // The last band may hold fewer rows than drizzle_band_rows, so its length is cut to what
        // remains of the buffer; a full-length subspan would run past the end.
        const std::size_t count = std::min(band, accumulator.flux.size() - first);
        build.rows(grid, prepared, row, std::span(accumulator.flux).subspan(first, count),
                   std::span(accumulator.weight).subspan(first, count));
    }
    return {std::vector<float>(accumulator.flux.begin(), accumulator.flux.end()),
            std::vector<float>(accumulator.weight.begin(), accumulator.weight.end())};
}

TEST(DrizzleRows, EveryBuildGivesTheSameSums) {
    const auto builds = runnable_drizzle_rows_builds();
    ASSERT_FALSE(builds.empty());
    EXPECT_STREQ(builds.back().name, "baseline");
    PolynomialWarp warp{2, {0.2, 20.0, 0.3, 0.1, 0.05, -0.1}, {-0.1, -0.3, 20.0, 0.2, 0.1, 0.1}, 16.0, 16.0, 20.0};
    // Mono frames take their own instance of the kernel, colour frames the general one.
    for (const std::uint64_t channels : {1, 3}) {
        for (const std::uint64_t width : {1, 7, 8, 9, 31, 33}) {
            for (const double rotation : {0.0, 0.02, 0.7}) {
                for (const bool warped : {false, true}) {
                    const std::optional<PolynomialWarp> frame_warp = warped ? std::optional(warp) : std::nullopt;
                    // The reference is the first build in the list, while the baseline is the
                    // last. As the loop compares the whole list with it, the baseline is held to
                    // the same bits.
                    const Sums reference = drizzle_with(builds.front(), width, 25, channels, rotation, frame_warp);
                    for (const DrizzleRowsBuild& build : builds) {
                        const Sums sums = drizzle_with(build, width, 25, channels, rotation, frame_warp);
                        // Bytes are compared, four per float, so a NaN that reached the sums would
                        // have to match as well.
                        ASSERT_EQ(std::memcmp(sums.flux.data(), reference.flux.data(), sums.flux.size() * 4), 0)
                            << build.name << " channels " << channels << " width " << width << " rotation "
                            << rotation;
                        ASSERT_EQ(std::memcmp(sums.weight.data(), reference.weight.data(), sums.weight.size() * 4), 0)
                            << build.name;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
