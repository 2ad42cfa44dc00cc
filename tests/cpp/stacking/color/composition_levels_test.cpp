// Percentile levels against a full sort, the level index past 2^24 samples, the strided
// samples they are found on, and the display-referred road of the Foraxx palettes, which Python cannot take.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/foraxx_blend.hpp"
#include "stacking/color/narrowband_composition.hpp"
#include "stretch/curve_kernels.hpp"
#include "stretch/stretch_analysis.hpp"

namespace vantu::stacking {
namespace {

// The two percentile levels must be actual elements of the sorted input, at index round(fraction *
// (count - 1)), and the median the element at count / 2. Nothing is interpolated, so the
// comparisons are exact. For ten values, 0.25 gives 2.25 and index 2, while 0.995 gives 8.955 and
// index 9.
TEST(PercentileLevels, EqualTheSortedElementsAtTheRoundedIndices) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // 600003 values span several histogram chunks and many buckets.
    for (std::size_t count : {1u, 2u, 3u, 10u, 101u, 4096u, 600003u}) {
        for (const auto& [black, white] : {std::pair{0.0f, 1.0f}, {0.001f, 0.995f}, {0.25f, 0.5f}, {0.5f, 0.75f}}) {
            std::vector<float> values(count);
            for (float& value : values) value = uniform(random);
            values[count / 2] = -0.0f;
            std::vector<float> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            const auto index = [&](float fraction) {
                return static_cast<std::size_t>(std::roundf(fraction * static_cast<float>(count - 1)));
            };
            const auto [low, high, median] = percentile_levels(values, black, white);
            EXPECT_EQ(low, sorted[index(black)]) << count << " " << black;
            EXPECT_EQ(high, sorted[index(white)]) << count << " " << white;
            // For an even count this is the upper of the two middle elements, not their mean: two
            // values give index 1.
            EXPECT_EQ(median, sorted[count / 2]) << count;
        }
    }
}

// Above 2^24 neighbouring floats are 2 apart. 2^24 + 3 lies halfway between 2^24 + 2 and 2^24 + 4,
// and the tie goes to the even significand, here the larger number. The white index must then be
// held to the last element, or the read falls one past the end.
TEST(PercentileLevels, TheLastElementBoundsAnIndexRoundedPastIt) {
    // (2^24 + 3) as a float rounds up to 2^24 + 4, the sample count itself.
    std::vector<float> values(16777220, 0.0f);
    // A single 1 among zeros sorts to the very last place, so white equals 1 just when the last
    // element is taken; a lower index gives 0.
    values[12345] = 1.0f;
    EXPECT_EQ(static_cast<std::size_t>(std::roundf(1.0f * static_cast<float>(values.size() - 1))), values.size());
    const auto [black, white, median] = percentile_levels(values, 0.0f, 1.0f);
    EXPECT_EQ(black, 0.0f);
    EXPECT_EQ(white, 1.0f);
}

TEST(ChannelSamples, AreTheFiniteRegionPixelsAtTheStrideInOrder) {
    // A region of 601 x 400 pixels read at strides 1 and 7 spans several sampling chunks; every
    // 13th pixel is NaN or an infinity.
    const std::uint64_t grid_width = 640, grid_height = 420;
    std::vector<float> grid(grid_width * grid_height);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const float specials[] = {NAN, INFINITY, -INFINITY};
        // Finite pixels hold their own index, which a float represents exactly as the grid ends at
        // 268799, below 2^24. A sample from the wrong place or out of order therefore shows.
        grid[i] = i % 13 == 0 ? specials[i / 13 % 3] : static_cast<float>(i);
    }
    const CropPlan plan{grid_width, {17, 9, 601, 400}, false, std::nullopt};
    for (std::uint64_t max_samples : {std::uint64_t{1} << 20, plan.pixel_count() / 7}) {
        // The division rounds up so that the pixels visited do not exceed max_samples. For 240400
        // pixels and a limit of 2^20 the stride is 1; for a limit of 240400 / 7 = 34342 a stride
        // of 7 would visit 34343 pixels, so the result is 8.
        const std::uint64_t stride = (plan.pixel_count() + max_samples - 1) / max_samples;
        std::vector<float> expected;
        // The stride counts region pixels, finite or not. A non-finite pixel on the stride is
        // dropped and no neighbour replaces it, so the list can be shorter than the number of
        // pixels visited.
        for (std::uint64_t pixel = 0; pixel < plan.pixel_count(); pixel += stride)
            if (std::isfinite(grid[plan.source_index(pixel)])) expected.push_back(grid[plan.source_index(pixel)]);
        EXPECT_EQ(sample_channel_values(ChannelNormalization{grid}, plan, max_samples), expected) << stride;
    }
}

TEST(ChannelSamples, TakenWhileCopyingAreThoseOfTheWholeGridsCopy) {
    // 640 x 420 pixels are several copy pieces; every 13th pixel is NaN or an infinity, at
    // another phase in each of the two grids.
    for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{640, 420}, {1, 1}, {7, 3}}) {
        std::vector<std::vector<float>> grids(2, std::vector<float>(width * height));
        for (std::size_t g = 0; g < grids.size(); ++g)
            for (std::size_t i = 0; i < grids[g].size(); ++i) {
                const float specials[] = {NAN, INFINITY, -INFINITY};
                grids[g][i] = i % 13 == 5 + g ? specials[i / 13 % 3] : static_cast<float>(i + g);
            }
        const std::vector<std::span<const float>> sources(grids.begin(), grids.end());
        const CropPlan plan{width, {0, 0, width, height}, true, std::nullopt};
        // The limits reach both ends of the type. Zero cannot serve as a divisor, and the largest
        // value would wrap the sum pixel count + limit - 1 that the test above uses for its
        // stride. For the 1 x 1 grid, size / 7 is zero as well.
        for (std::uint64_t max_samples : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, grids[0].size() / 7,
                                          std::uint64_t{1} << 20, ~std::uint64_t{0}}) {
            std::vector<std::vector<float>> copies(grids.size(), std::vector<float>(grids[0].size(), -1.0f));
            const std::vector<std::span<float>> targets(copies.begin(), copies.end());
            const std::vector<std::vector<float>> samples = copy_and_sample_grids(sources, targets, max_samples);
            ASSERT_EQ(samples.size(), grids.size());
            for (std::size_t g = 0; g < grids.size(); ++g) {
                EXPECT_EQ(samples[g], sample_channel_values(ChannelNormalization{grids[g]}, plan, max_samples))
                    << max_samples;
                // Bits are compared because NaN is unequal to itself, so a correct copy would fail
                // under ==.
                EXPECT_TRUE(std::ranges::equal(copies[g], grids[g], [](float a, float b) {
                    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                }));
            }
        }
    }
}

// Channels of 150 x 90 pixels with borders of NaN and infinities that grow with the channel
// and, under `holed`, a NaN inside the region every channel covers.
std::vector<std::vector<float>> bordered_channels(std::size_t count, bool holed) {
    constexpr std::uint64_t width = 150, height = 90;
    std::vector<std::vector<float>> channels;
    for (std::size_t c = 0; c < count; ++c) {
        std::vector<float>& samples = channels.emplace_back(width * height);
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint64_t i = y * width + x;
                // Channel c loses 2 + 3c rows at the top, c columns on the left and 1 + 2c on the
                // right. Channel 2 is the tightest with 8, 2 and 5, which leaves columns 2 to 144
                // and rows 8 to 89.
                const bool border = y < 2 + 3 * c || x < c || x + 1 + 2 * c >= width;
                const float specials[] = {NAN, INFINITY, -INFINITY};
                samples[i] = border ? specials[i % 3] : static_cast<float>(i % 1000) - 300.0f;
            }
        // Row 45, column 50 + c: one NaN per channel in adjacent columns, well away from the
        // borders. The outer bounds stay as they were, while a rectangle free of gaps has to avoid
        // these pixels.
        if (holed) samples[(height / 2) * width + width / 3 + c] = NAN;
    }
    return channels;
}

TEST(ChannelSamples, TakenWhileMeasuringCoverageAreThoseOfTheRegionKept) {
    // Without holes the guessed region is the one kept and its samples serve; with them the
    // inscribed region is another, whose plan must not take them.
    for (const bool holed : {false, true})
        for (const CropMode mode : {CropMode::Bounds, CropMode::Inscribed})
            for (const std::uint64_t max_samples : {std::uint64_t{1} << 20, std::uint64_t{997}}) {
                const std::vector<std::vector<float>> inputs = bordered_channels(3, holed);
                std::vector<std::vector<float>> copies(inputs.size(), std::vector<float>(inputs[0].size(), 0.5f));
                std::vector<ChannelPlane> planes;
                std::vector<std::span<float>> targets;
                for (std::size_t c = 0; c < inputs.size(); ++c) {
                    planes.push_back({"channel", inputs[c], 150, 90, 1});
                    targets.push_back(copies[c]);
                }
                CompositionOptions options;
                options.crop = mode;
                options.normalization_samples = max_samples;
                InputMeasurements measured = copy_measuring_coverage(planes, targets, options);
                const auto crop = crop_channels(planes, mode);
                ASSERT_TRUE(crop.has_value());
                const bool kept = measured.sampled_region == crop->region;
                // Only an inscribed crop with holes departs from the guess, since a hole inside
                // the channels leaves their bounds alone.
                EXPECT_EQ(kept, !holed || mode == CropMode::Bounds) << holed;
                ASSERT_EQ(measured.region_samples.size(), inputs.size());
                // The plan uses the sampled region, not the one cropped to, so the samples are
                // checked on the area they were taken from even where the guess was not kept.
                const CropPlan plan{150, measured.sampled_region, false, std::nullopt};
                for (std::size_t c = 0; c < inputs.size(); ++c) {
                    EXPECT_EQ(copies[c].size(), inputs[c].size());
                    EXPECT_EQ(std::memcmp(copies[c].data(), inputs[c].data(), inputs[c].size() * sizeof(float)), 0);
                    EXPECT_EQ(measured.region_samples[c],
                              sample_channel_values(ChannelNormalization{inputs[c]}, plan, max_samples))
                        << holed << " " << max_samples;
                }
            }
}

// Evaluated at every float of a spread of [0, 1] and at both zeros.
bool same_values(const stretch::StretchCurve& a, const stretch::StretchCurve& b) {
    const stretch::kernels::PreparedCurve pa = stretch::kernels::prepare_curve(a), pb = stretch::kernels::prepare_curve(b);
    // Steps grow with x, by about one part in 512. At zero and for the smallest subnormals the
    // added term vanishes, so nextafter is what moves x on; without it the loop would never leave
    // zero.
    for (float x = 0.0f; x <= 1.0f; x = std::nextafter(x + x * 0x1p-9f, 2.0f))
        for (const float sample : {x, -x}) {
            const auto at = [&](const stretch::kernels::PreparedCurve& curve) {
                return std::visit([&](const auto& kind) { return stretch::kernels::evaluate(kind, sample); }, curve);
            };
            if (std::bit_cast<std::uint32_t>(at(pa)) != std::bit_cast<std::uint32_t>(at(pb))) return false;
        }
    return true;
}

// Normalizing keeps the order of the samples, so the normalized median is the image of the raw
// one. The curve planned from raw samples and their known median must therefore match the one
// computed from samples normalized beforehand.
TEST(ForaxxCurve, FromTheLevelsMedianIsTheCurveOfTheNormalizedSamples) {
    // A set whose median and black level are zeros, with -0 and negatives below a black of +0;
    // a spread one; and one bright enough for the curve's other branch.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<std::vector<float>> sets(3);
    for (std::size_t i = 0; i < 5001; ++i) {
        const float u = uniform(random);
        // The black level is the sorted element at round(0.001 * 5000) = 5. About four of the 5001
        // draws fall under 0.0008, around two of them negative, so the level lands among the
        // zeros. Six in ten values are zero, which makes the median zero as well.
        sets[0].push_back(u < 0.0004f ? -0.0f : u < 0.0008f ? -u : u < 0.6f ? 0.0f : u);
        sets[1].push_back(u * u);
        sets[2].push_back(1.0f - u * 0.1f);
    }
    const CropPlan plan{1, {0, 0, 1, 1}, true, std::nullopt};
    for (const std::vector<float>& values : sets) {
        const PercentileLevels levels = percentile_levels(values, 0.001f, 0.995f);
        ChannelNormalization channel{values};
        channel.normalized = true;
        channel.black = levels.black;
        channel.scale = 1.0f / (levels.white - levels.black);
        for (const auto& [median, clip] : {std::pair{0.2f, -2.8f}, {0.25f, -0.0f}, {0.0f, 0.0f}}) {
            auto planned = stretch_foraxx_channel(channel, plan, {values, levels.median}, median, clip);
            std::vector<float> normalized = values;
            normalize_values(channel, normalized);
            auto expected = stretch::auto_mtf_curve_of_samples({median, clip}, normalized);
            ASSERT_TRUE(planned.has_value() && expected.has_value());
            EXPECT_TRUE(same_values(*planned, *expected)) << median << " " << clip;
        }
    }
}

StackImage mono(float value) { return *new_stack_image(4, 3, 1, base::filled_buffer(12, value)); }

TEST(ForaxxComposition, DisplayReferredInputsKeepTheIdentityCurve) {
    CompositionOptions options;
    options.display_referred = true;
    // Setting display_referred alone is refused, because the default normalization is not None.
    EXPECT_EQ(validate_composition_options(options).error().display(),
              "color composition error: display-referred inputs must disable color normalization");

    options.normalization = ColorNormalization::None;
    // Out-of-range samples and bad Foraxx parameters pass: display-referred inputs are not stretched.
    auto composed = compose_narrowband(
        {mono(1.5f), mono(0.5f), std::nullopt, options, 7.0f, 3.0f, NarrowbandPalette::ForaxxHoo, {}});
    ASSERT_TRUE(composed.has_value()) << composed.error().display();
    EXPECT_TRUE(composed->display_referred);
    // With h = 1 after clamping and o = 0.5, the product is 0.5 and k = 0.5^0.5 = 0.7071. Green is
    // then 0.7071 * 1 + 0.2929 * 0.5 = 0.8536. The fused step matters, as the samples are compared
    // for exact equality.
    const float k = ::powf(0.5f, 0.5f);
    const std::vector<float> pixel{1.0f, std::fma(k, 1.0f, (1.0f - k) * 0.5f), 0.5f};
    const auto samples = composed->rgb.span();
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], pixel[i % 3]) << i;
}

}  // namespace
}  // namespace vantu::stacking
