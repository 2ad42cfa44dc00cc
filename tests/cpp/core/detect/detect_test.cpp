/*
 * Runs star detection on synthetic planes through detect_stars_checked. star_field builds a
 * repeatable noisy frame, and expect_identical compares two star lists bit for bit, so any
 * dependence on worker count or on the way samples are rescaled shows up. The remaining tests
 * cover the limits: planes whose dimensions do not fit their data give an empty list, a zero tile
 * size throws, and one huge connected region must be handled whole.
 */
#include "core/detect/detect.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// Gaussian stars of varied brightness on a gradient with noise, a few NaN pixels.
std::vector<float> star_field(std::uint32_t width, std::uint32_t height, int stars, unsigned seed) {
    // One generator feeds every draw in turn, so adding or reordering a draw changes the whole
    // frame and may upset the minimum star counts the tests ask for.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::vector<float> image(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image[std::size_t(y) * width + x] = 200.0f + 0.05f * float(x) + 0.02f * float(y) + noise(random);
    std::uniform_real_distribution<float> position(0.0f, 1.0f);
    std::uniform_real_distribution<float> brightness(50.0f, 2000.0f);
    for (int s = 0; s < stars; ++s) {
        const float cx = position(random) * float(width), cy = position(random) * float(height);
        const float amplitude = brightness(random);
        // Pixels left out lie more than 6 pixels from the centre, where the profile is below
        // exp(-36 / 5.12), about 0.0009: under 2 units for the brightest star, less than the noise
        // of 5.
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -6; dx <= 6; ++dx) {
                const int x = int(cx) + dx, y = int(cy) + dy;
                // Signed coordinates let a star near the left or top edge be clipped before the
                // cast to size_t would turn a negative index into a huge one.
                if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) continue;
                const float r2 = (float(x) - cx) * (float(x) - cx) + (float(y) - cy) * (float(y) - cy);
                image[std::size_t(y) * width + x] += amplitude * std::exp(-r2 / (2.0f * 1.6f * 1.6f));
            }
        }
    }
    // Positions may repeat, so this leaves at most 50 NaN pixels.
    for (int i = 0; i < 50; ++i) image[random() % image.size()] = std::nanf("");
    return image;
}

void expect_identical(const StarList& a, const StarList& b) {
    // Stops here on a mismatch, so the loop never indexes past the end of b.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bits tells 0.0 from -0.0 and accepts equal NaNs, which a floating-point
        // comparison does not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i].x), std::bit_cast<std::uint64_t>(b[i].x)) << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i].y), std::bit_cast<std::uint64_t>(b[i].y)) << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i].flux), std::bit_cast<std::uint64_t>(b[i].flux)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i].peak), std::bit_cast<std::uint32_t>(b[i].peak)) << i;
        EXPECT_EQ(a[i].area, b[i].area) << i;
    }
}

TEST(Detect, ResultDoesNotDependOnWorkerCount) {
    const std::uint32_t width = 1001, height = 777;
    const auto image = star_field(width, height, 400, 3);
    std::vector<std::uint8_t> bytes(image.size());
    // NaN is tested first, because converting it to an integer is undefined. Dividing by 10 puts
    // the background near 20, and bright cores are capped at 255.
    for (std::size_t i = 0; i < image.size(); ++i)
        bytes[i] = std::isnan(image[i]) ? 0 : std::uint8_t(std::fmin(image[i] / 10.0f, 255.0f));
    DetectOptions options;
    options.max_stars = 100000;
    // 1001 = 20 * 50 + 1, so the last tile column is a single pixel wide; the last band has 27
    // rows.
    options.tile_size = 50;

    platform::limit_workers_for_tests(1);
    const StarList one_float = detect_stars_checked(std::span<const float>(image), width, height, options);
    const StarList one_byte = detect_stars_checked(std::span<const std::uint8_t>(bytes), width, height, options);
    platform::limit_workers_for_tests(0);
    // These checks come after the worker limit is changed back, since a failing ASSERT leaves the
    // test at once. They also make sure that the comparisons below are not between near-empty
    // lists.
    ASSERT_GT(one_float.size(), 200u);
    ASSERT_GT(one_byte.size(), 50u);
    // Repeated because threads may interleave differently from one run to the next.
    for (int round = 0; round < 3; ++round) {
        expect_identical(detect_stars_checked(std::span<const float>(image), width, height, options), one_float);
        expect_identical(detect_stars_checked(std::span<const std::uint8_t>(bytes), width, height, options), one_byte);
    }
}

TEST(Detect, UnitRangeScaleFindsTheStarsOfTheRescaledPlane) {
    // Tile sizes that leave a narrow last band and column, and one taller than the frame.
    const std::uint32_t width = 1001, height = 777;
    std::vector<float> image = star_field(width, height, 300, 5);
    // Joins the NaN pixels as a second kind of non-finite sample; the reference plane holds 0 for
    // both.
    image[12345] = std::numeric_limits<float>::infinity();
    // A sample of 150 maps to 0 and one of 2550 to 1, so the background of 200 becomes about
    // 0.021. Values outside are not clipped.
    const UnitRange scale{150.0, 2400.0};
    std::vector<float> rescaled(image.size());
    // The arithmetic is in double with one rounding to float at the end; working in float would
    // round at each step and break the bitwise match.
    for (std::size_t i = 0; i < image.size(); ++i)
        rescaled[i] = std::isfinite(image[i]) ? float((double(image[i]) - scale.minimum) / scale.range) : 0.0f;
    DetectOptions options;
    options.max_stars = 100000;
    // Width 1001 leaves a last column of 41, 1, 7 and 1 pixels in turn; 7 divides both sides
    // exactly.
    for (const std::uint32_t tile_size : {64u, 50u, 7u, 1000u}) {
        options.tile_size = tile_size;
        const StarList expected = detect_stars_checked(std::span<const float>(rescaled), width, height, options);
        ASSERT_GT(expected.size(), 100u) << tile_size;
        expect_identical(detect_stars_checked(std::span<const float>(image), width, height, scale, options), expected);
    }
}

TEST(Detect, CheckedEntriesRefuseInconsistentPlanes) {
    const std::vector<float> image(12, 1.0f);
    const std::vector<std::uint8_t> bytes(12, 1);
    const DetectOptions options;
    // 5 * 2 is 10 pixels for 12 samples. The next two planes have a zero side, one of them with a
    // width that does not fit 32 bits.
    EXPECT_TRUE(detect_stars_checked(std::span<const float>(image), 5, 2, options).empty());
    EXPECT_TRUE(detect_stars_checked(std::span<const float>(image), 0, 12, options).empty());
    EXPECT_TRUE(detect_stars_checked(std::span<const float>(image), 1ull << 32, 0, options).empty());
    // A pixel count past 32 bits is refused before the length is compared.
    EXPECT_TRUE(detect_stars_checked(std::span<const std::uint8_t>(bytes), 1ull << 16, 1ull << 16, options).empty());
    EXPECT_TRUE(detect_stars_checked(std::span<const std::uint8_t>(bytes), 13, 1, options).empty());
}

TEST(Detect, ZeroTileSizeIsAnInvariantFailure) {
    const std::vector<float> image(12, 1.0f);
    DetectOptions options;
    // The 4 by 3 plane matches its 12 samples, so only the tile size can cause the exception.
    options.tile_size = 0;
    EXPECT_THROW(detect_stars_checked(std::span<const float>(image), 4, 3, options), std::logic_error);
}

TEST(Detect, ImageWideRegionNeedsNoDeepRecursion) {
    // One 8-connected region spanning a large image: every third anti-diagonal, joined by
    // column 0 and the last row, on a background of zeros (the median), so all of it is signal.
    const std::uint32_t width = 1500, height = 1500;
    std::vector<float> image(std::size_t(width) * height, 0.0f);
    std::uint32_t lit = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Neighbouring pixels differ by at most 2 in x + y, so diagonals 3 apart never touch
            // each other; each one meets column 0 or the last row, which makes it one region.
            if ((x + y) % 3 != 0 && x != 0 && y != height - 1) continue;
            image[std::size_t(y) * width + x] = 100.0f;
            ++lit;
        }
    }
    DetectOptions options;
    options.tile_size = 1500;
    // The default limits reject the region. Raising max_area and max_elongation below lets the
    // same region through as one star, and its area must then count every lit pixel.
    EXPECT_TRUE(detect_stars_checked(std::span<const float>(image), width, height, options).empty());
    options.max_area = UINT32_MAX;
    options.max_elongation = 10.0f;
    const StarList all = detect_stars_checked(std::span<const float>(image), width, height, options);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].area, lit);
}

}  // namespace
}  // namespace vantu::core
