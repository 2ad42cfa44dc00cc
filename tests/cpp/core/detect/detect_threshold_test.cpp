/*
 * Checks the kernels that subtract a per-tile background from a row of samples and zero whatever
 * does not exceed sigma times the tile's noise. random_case makes rows full of awkward values,
 * expected_row applies the definition one sample at a time, and run calls a kernel on shifted
 * copies of the row. Results are compared as bit patterns, so the baseline and AVX2 builds must
 * agree even on the sign of zero.
 */
#include "core/detect/detect_threshold.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processor/cpu_features.hpp"

namespace vantu::core {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Sample i belongs to tile i / tile_size, so backgrounds and noises each need the row length
// divided by tile_size, rounded up.
struct RowCase {
    std::vector<float> row;
    std::vector<float> backgrounds;
    std::vector<float> noises;
    std::uint32_t tile_size;
    float sigma;
};

std::vector<float> run(ThresholdRowKernel kernel, const RowCase& c, std::size_t offset) {
    // Copy to an unaligned start inside a larger buffer; the guard values must survive.
    std::vector<float> input(c.row.size() + offset);
    std::copy(c.row.begin(), c.row.end(), input.begin() + std::ptrdiff_t(offset));
    // Filled with -7, so a sample the kernel fails to write stands out, as does a write just past
    // the row.
    std::vector<float> out(c.row.size() + offset + 1, -7.0f);
    kernel(input.data() + offset, c.row.size(), out.data() + offset, c.row.size(), c.tile_size,
           c.backgrounds.data(), c.backgrounds.size(), c.noises.data(), c.noises.size(), c.sigma);
    EXPECT_EQ(out.back(), -7.0f);
    return {out.begin() + offset, out.end() - 1};
}

// The definition, sample by sample.
std::vector<float> expected_row(const RowCase& c) {
    std::vector<float> out(c.row.size());
    for (std::size_t i = 0; i < c.row.size(); ++i) {
        const std::size_t tx = i / c.tile_size;
        const float d = c.row[i] - c.backgrounds[tx];
        // Written as threshold < d, so a NaN on either side compares false and gives +0. With
        // background 100, noise 3 and sigma 4 the threshold is 12: a sample of 130 yields 30, one
        // of 110 yields 0.
        out[i] = c.sigma * c.noises[tx] < d ? d : 0.0f;
    }
    return out;
}

// As floats, NaN would differ from itself and -0.0 would equal 0.0.
std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

RowCase random_case(std::size_t len, std::uint32_t tile_size, std::mt19937& random) {
    std::normal_distribution<float> sample(100.0f, 3.0f);
    std::uniform_int_distribution<int> pick(0, 19);
    RowCase c{{}, {}, {}, tile_size, 4.0f};
    for (std::size_t i = 0; i < len; ++i) {
        // Of 20 equally likely kinds, four give special values and four add 30, which lifts a
        // sample over a usual threshold of 12.
        const int kind = pick(random);
        c.row.push_back(kind == 0 ? nan : kind == 1 ? inf : kind == 2 ? -inf : kind == 3 ? -0.0f
                        : sample(random) + (kind > 15 ? 30.0f : 0.0f));
    }
    const std::size_t tiles = (len + tile_size - 1) / tile_size;
    for (std::size_t t = 0; t < tiles; ++t) {
        // One draw serves both arrays, so a tile has either an odd background or an odd noise, not
        // both. Zero noise lets every positive difference pass.
        const int kind = pick(random);
        c.backgrounds.push_back(kind == 0 ? nan : kind == 1 ? inf : 100.0f + float(t));
        c.noises.push_back(kind == 2 ? nan : kind == 3 ? 0.0f : 3.0f);
    }
    return c;
}

TEST(ThresholdKernel, BuildsAgreeBitForBitWithTheDefinition) {
    if (!platform::cpu_supports(platform::CpuTarget::avx2)) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(11);
    // Lengths sit around multiples of 8, the number of floats in an AVX2 register, to reach both
    // full vectors and leftovers. Tile size 5000 exceeds every row.
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 31u, 33u, 1000u}) {
        for (std::uint32_t tile_size : {1u, 3u, 8u, 13u, 64u, 5000u}) {
            const RowCase c = random_case(len, tile_size, random);
            const auto expected = bits(expected_row(c));
            for (std::size_t offset : {0u, 1u, 3u}) {
                EXPECT_EQ(bits(run(&baseline::threshold_row_kernel, c, offset)), expected)
                    << "baseline len " << len << " tile " << tile_size << " offset " << offset;
                EXPECT_EQ(bits(run(&avx2::threshold_row_kernel, c, offset)), expected)
                    << "avx2 len " << len << " tile " << tile_size << " offset " << offset;
            }
        }
    }
}

TEST(ThresholdKernel, NaNThresholdAndNegativeSigma) {
    RowCase c{{1.0f, 5.0f, nan, 0.5f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}, {1.0f}, {1.0f}, 16, nan};
    // Uses the selected kernel, so this test also runs on processors without AVX2. A NaN sigma
    // makes every threshold NaN, and nothing passes.
    EXPECT_EQ(bits(run(select_threshold_kernel(), c, 0)), bits(std::vector<float>(9, 0.0f)));
    c.sigma = -1.0f;  // every d above -1 passes, NaN still does not; 0 stays a positive zero
    EXPECT_EQ(bits(run(select_threshold_kernel(), c, 0)),
              bits({0.0f, 4.0f, 0.0f, -0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
}

}  // namespace
}  // namespace vantu::core
