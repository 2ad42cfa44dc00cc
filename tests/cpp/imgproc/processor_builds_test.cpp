// Every processor build of the image kernels on the same inputs: the float routes against a
// scalar statement of their formulas, the 8-bit builds against each other.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_blur_f32_kernels.hpp"
#include "imgproc/u8_kernels.hpp"

namespace vantu::imgproc {
namespace {

// Chosen around the blocks of 8 that the references split on: 7 is all remainder, 8 has none, 9
// leaves one sample, 67 leaves three, and 0 is an empty row.
const std::size_t widths[] = {0, 1, 2, 7, 8, 9, 31, 33, 64, 67, 129, 200};

// The 8-bit builds wider than the baseline that this processor runs.
std::vector<const U8Kernels*> wide_u8_builds() {
    // A target whose lookup yields null is left out, so callers may dereference every entry; an
    // empty list makes them skip.
    std::vector<const U8Kernels*> builds;
    for (const platform::CpuTarget target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const U8Kernels* build = u8_kernels_for(target)) builds.push_back(build);
    return builds;
}

// std::fma rounds once, after the addition, while a separate product is rounded before it is
// added. Results are compared bit by bit, so the references must pick the same form as the route,
// sample by sample.
float madd(bool fused, float a, float b, float c) { return fused ? std::fma(a, b, c) : a * b + c; }

// States the row pass one output at a time. The window for x starts at p[x], not centred on it, so
// the caller supplies width + n - 1 readable samples. Sizes 3 and 5 add mirrored samples first and
// read the weights from the centre outwards; the other sizes sum from left to right over all
// weights.
std::vector<float> reference_row(bool fused, const float* p, std::size_t width, const std::vector<float>& k) {
    const std::size_t n = k.size();
    std::vector<float> out(width);
    for (std::size_t x = 0; x < width; ++x) {
        // For 3 and 5 taps the fused route works in pairs: with width 7, samples 0 to 5 are fused
        // and sample 6 uses the separate form.
        const bool pair_part = x < (width & ~std::size_t{1}) && fused;
        // For the other sizes the split is at multiples of 8: width 9 gives eight vector samples
        // and one leftover.
        const bool vector_part = x < (width & ~std::size_t{7});
        if (n == 3) {
            // k[0] is not read. The test passes random weights that are not symmetric, so taking
            // k[0] in place of k[2] would change the result.
            const float c = p[x + 1], a1 = p[x] + p[x + 2];
            // The side product is rounded first and the centre product is fused into it; swapping
            // the two roles could change the last bit.
            out[x] = pair_part ? std::fma(k[1], c, k[2] * a1) : (k[1] * c) + (k[2] * a1);
        } else if (n == 5) {
            const float c = p[x + 2], a1 = p[x + 1] + p[x + 3], a2 = p[x] + p[x + 4];
            out[x] = pair_part ? std::fma(k[4], a2, std::fma(k[2], c, k[3] * a1))
                               : ((k[2] * c) + (k[3] * a1)) + (k[4] * a2);
        } else if (vector_part) {
            // Starting from the first product, not from zero, keeps a negative zero: if every
            // product is -0.0, the sum stays -0.0.
            float s = k[0] * p[x];
            for (std::size_t i = 1; i < n; ++i) s = madd(fused, k[i], p[x + i], s);
            out[x] = s;
        } else {
            // Leftover samples start from +0.0 and are never fused. Since +0.0 + -0.0 is +0.0, a
            // window of negative zeros gives a different sign here than in the vector part.
            float s = +0.0f;
            for (std::size_t i = 0; i < n; ++i) s = s + (k[i] * p[x + i]);
            out[x] = s;
        }
    }
    return out;
}

// States the column pass, where rows[j][x] is the sample under weight j. It starts at the centre
// row and moves outwards, adding the two mirrored rows before weighting them; from 3 taps up, the
// weights before the centre are not read.
std::vector<float> reference_column(bool fused, const float* const* rows, std::size_t width,
                                    const std::vector<float>& k) {
    const std::size_t n = k.size(), r = n / 2;
    std::vector<float> out(width);
    for (std::size_t x = 0; x < width; ++x) {
        const float c = rows[r][x];
        const bool vector_part = x < (width & ~std::size_t{7});
        if (n == 1) {
            out[x] = k[0] * c;
        } else if (n == 3) {
            // With 3 taps the fused form covers the full width, leftovers included, unlike the
            // longer sizes below.
            out[x] = madd(fused, rows[0][x] + rows[2][x], k[2], k[1] * c);
        } else {
            float s = k[r] * c;
            // For n = 5 the order is k[2] * c, then rows 1 and 3 with k[3], then rows 0 and 4 with
            // k[4]. Floating-point addition is not associative, so another order could alter the
            // bits.
            for (std::size_t j = 1; j <= r; ++j)
                s = madd(fused && vector_part, rows[r - j][x] + rows[r + j][x], k[r + j], s);
            out[x] = s;
        }
    }
    return out;
}

std::vector<float> random_floats(std::size_t count, std::mt19937& rng) {
    std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
    std::vector<float> values(count);
    for (float& v : values) v = uniform(rng);
    // Every fifth value starting at index 0 is replaced, so when this fills the weights, k[0] is
    // -0.0 and a 1-tap kernel produces nothing but signed zeros.
    for (std::size_t i = 0; i < count; i += 5) values[i] = -0.0f;  // the sign of zero is part of the contract
    return values;
}

// Compares bytes because == would treat -0.0 and +0.0 as equal. The length comes from a; b must
// hold at least that many floats.
bool same_bits(const std::vector<float>& a, const float* b) {
    return a.empty() || std::memcmp(a.data(), b, a.size() * sizeof(float)) == 0;  // memcmp takes no null pointer
}

// Runs each route over all sizes, widths and start offsets and demands the exact bits of the
// reference. The fused route joins in if the processor can run it; the plain one is tested
// regardless.
TEST(ProcessorBuilds, FloatRoutesFollowTheirFormulas) {
    std::mt19937 rng(7);
    struct Route {
        bool fused;
        GaussianRowF32 row;
        GaussianColumnF32 column;
    };
    std::vector<Route> routes = {{false, plain_route::gaussian_row_f32, plain_route::gaussian_column_f32}};
    if (blur_route_available(BlurRoute::fused))
        routes.push_back({true, fused_route::gaussian_row_f32, fused_route::gaussian_column_f32});
    std::size_t fused_differs_from_plain = 0;
    for (const Route& route : routes)
        for (std::size_t ksize : {1u, 3u, 5u, 7u, 9u, 13u})
            for (std::size_t width : widths)
                for (std::size_t offset : {0u, 1u}) {  // unaligned starts
                    const auto taps = random_floats(ksize, rng);
                    // From the offset on, width + ksize samples remain, one more than the row pass
                    // needs.
                    const auto padded = random_floats(width + ksize + offset, rng);
                    std::vector<float> out(width + 1);
                    route.row(padded.data() + offset, out.data() + offset, width, taps.data(), ksize);
                    ASSERT_TRUE(same_bits(reference_row(route.fused, padded.data() + offset, width, taps),
                                          out.data() + offset))
                        << route.fused << " row ksize " << ksize << " width " << width;
                    // Counts the cases in which the fused output departs from the plain formula.
                    // One difference over the whole run is enough, as some cases, such as 1 tap at
                    // width 0, cannot differ.
                    if (route.fused)
                        fused_differs_from_plain +=
                            !same_bits(reference_row(false, padded.data() + offset, width, taps), out.data() + offset);

                    std::vector<std::vector<float>> storage;
                    std::vector<const float*> rows;
                    for (std::size_t j = 0; j < ksize; ++j) storage.push_back(random_floats(width + 1, rng));
                    for (auto& row : storage) rows.push_back(row.data() + offset);
                    route.column(rows.data(), out.data() + offset, width, taps.data(), ksize);
                    ASSERT_TRUE(same_bits(reference_column(route.fused, rows.data(), width, taps), out.data() + offset))
                        << route.fused << " column ksize " << ksize << " width " << width;
                }
    // The fused build really fuses.
    if (routes.size() == 2) {
        EXPECT_GT(fused_differs_from_plain, 0u);
    }
}

// Compares every wider 8-bit build with the baseline, and for several kernels also with a direct
// calculation, so an error shared by both builds would still be caught there.
TEST(ProcessorBuilds, ByteBuildsAgree) {
    const U8Kernels* baseline = u8_kernels_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    const std::vector<const U8Kernels*> builds = wide_u8_builds();
    if (builds.empty()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const U8Kernels* wide : builds) {
        SCOPED_TRACE(platform::cpu_target_name(wide->target));
        // The generator is seeded anew for each build, so all builds meet the same inputs.
        std::mt19937 rng(11);
        // Every ninth byte is forced to an extreme, in turn 0 and 255: index 0 is 0, 9 is 255, 18
        // is 0. A stride of 9 moves the extremes through the different positions of an 8-byte
        // block.
        auto random_bytes = [&](std::size_t count) {
            std::vector<std::uint8_t> bytes(count);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0; i < count; i += 9)
                bytes[i] = (i / 9) % 2 ? 255 : 0;
            return bytes;
        };
        for (std::size_t width : widths) {
            for (std::size_t ksize : {1u, 3u, 7u, 13u}) {
                std::vector<std::uint16_t> c(ksize);
                // Each weight is at most 256 / ksize, so the total cannot pass 256 and the top-up
                // of c[0] cannot go negative. With 3 taps the weights reach 85 each, 255 in all,
                // and c[0] gains the missing 1.
                for (auto& v : c) v = static_cast<std::uint16_t>(rng() % (256 / ksize + 1));
                c[0] = static_cast<std::uint16_t>(c[0] + 256 - std::accumulate(c.begin(), c.end(), 0u));  // sum 256
                const auto padded = random_bytes(width + ksize + 1);
                // Element 0 lies in front of the row and begins as zero in both buffers. The whole
                // vectors are compared, so a write there by one build alone fails the test.
                std::vector<std::uint16_t> t_base(width + 1), t_avx(width + 1);
                baseline->gaussian_row_u8(padded.data() + 1, t_base.data() + 1, width, c.data(), ksize);
                wide->gaussian_row_u8(padded.data() + 1, t_avx.data() + 1, width, c.data(), ksize);
                ASSERT_EQ(t_base, t_avx) << "row " << width << " " << ksize;

                std::vector<std::vector<std::uint16_t>> storage;
                std::vector<const std::uint16_t*> rows;
                for (std::size_t j = 0; j < ksize; ++j) {
                    storage.emplace_back(width + 1);
                    // About a third of the samples are pinned to 65280 = 255 * 256, the largest
                    // value a row pass over bytes can give when its weights total 256.
                    for (auto& v : storage.back()) v = static_cast<std::uint16_t>(rng() % 3 ? rng() % 65281 : 65280);
                }
                for (auto& row : storage) rows.push_back(row.data() + 1);
                std::vector<std::uint8_t> base_out(width + 1), avx_out(width + 1);
                baseline->gaussian_column_u8(rows.data(), base_out.data() + 1, width, c.data(), ksize);
                wide->gaussian_column_u8(rows.data(), avx_out.data() + 1, width, c.data(), ksize);
                ASSERT_EQ(base_out, avx_out) << "column " << width << " " << ksize;
                for (std::size_t x = 0; x < width; ++x) {
                    std::uint32_t sum = 0;
                    // The sum peaks at 256 * 65280 = 16711680, well within 32 bits.
                    for (std::size_t j = 0; j < ksize; ++j) sum += std::uint32_t{c[j]} * rows[j][x];
                    // Row and column weights each carry a factor of 256, so the result is divided
                    // by 65536; adding 32768 first rounds halves up. The peak sum of 16711680
                    // comes out as exactly 255.
                    ASSERT_EQ(base_out[x + 1], std::min<std::uint32_t>((sum + 32768) >> 16, 255)) << width << " " << x;
                }
            }
            // The three spare bytes leave room for rows that begin at offsets 0, 1 or 2.
            const auto a = random_bytes(width + 3), b = random_bytes(width + 3), d = random_bytes(width + 3);
            std::vector<std::uint8_t> base_out(width + 1), avx_out(width + 1);
            // median3_row is not called with an empty row, so a width of at least 1 is a condition
            // of this test's use of it.
            if (width > 0) {
                baseline->median3_row(a.data() + 1, b.data() + 1, d.data() + 1, base_out.data() + 1, width);
                wide->median3_row(a.data() + 1, b.data() + 1, d.data() + 1, avx_out.data() + 1, width);
                ASSERT_EQ(base_out, avx_out) << "median " << width;
            }
            for (std::size_t x = 0; x < width; ++x) {
                // Edge columns are repeated outwards: at width 1, left, x and right are all column
                // 0. The subtraction width - 1 cannot wrap, as the loop body needs a width of at
                // least 1.
                const std::size_t left = x == 0 ? 0 : x - 1, right = x + 1 < width ? x + 1 : width - 1;
                std::vector<std::uint8_t> window;
                for (const auto* row : {&a, &b, &d})
                    for (std::size_t column : {left, x, right}) window.push_back((*row)[column + 1]);
                // The median of the nine samples is the one at sorted index 4, with four on either
                // side.
                std::nth_element(window.begin(), window.begin() + 4, window.end());
                ASSERT_EQ(base_out[x + 1], window[4]) << "median value " << width << " " << x;
            }

            // The rows start at offsets 1, 2 and 0, so they cannot all share one alignment.
            const std::uint8_t* sources[3] = {a.data() + 1, b.data() + 2, d.data()};
            // A count of 1 covers the case with no second row to combine.
            for (std::size_t count : {1u, 3u}) {
                baseline->minimum_of_rows(sources, count, base_out.data() + 1, width);
                wide->minimum_of_rows(sources, count, avx_out.data() + 1, width);
                ASSERT_EQ(base_out, avx_out) << "minimum " << width;
                baseline->maximum_of_rows(sources, count, base_out.data() + 1, width);
                wide->maximum_of_rows(sources, count, avx_out.data() + 1, width);
                ASSERT_EQ(base_out, avx_out) << "maximum " << width;
            }
            // 127 and 128 sit on either side of the sign bit, where a comparison of signed bytes
            // would order them the wrong way round. At 255 no sample can exceed the threshold, so
            // the output is all zero.
            for (std::uint8_t threshold : {0, 127, 128, 255}) {
                baseline->binarize_above(a.data() + 1, base_out.data() + 1, width, threshold);
                wide->binarize_above(a.data() + 1, avx_out.data() + 1, width, threshold);
                ASSERT_EQ(base_out, avx_out) << "binarize " << width;
                // The comparison is strict: a sample equal to the threshold becomes 0.
                for (std::size_t x = 0; x < width; ++x) ASSERT_EQ(base_out[x + 1], a[x + 1] > threshold ? 255 : 0);
            }
        }
    }
}

// Small magnitudes, so neighbours often tie, and derivatives of both signs in every direction.
TEST(ProcessorBuilds, CannySuppressionBuildsAgree) {
    const U8Kernels* baseline = u8_kernels_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    const std::vector<const U8Kernels*> builds = wide_u8_builds();
    if (builds.empty()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const U8Kernels* wide : builds) {
        SCOPED_TRACE(platform::cpu_target_name(wide->target));
        std::mt19937 rng(5);
        // Draws from lo to hi inclusive: -1020 to 1020 spans 2041 values. The remainder is
        // converted to signed before lo is added, which keeps negative results intact.
        auto random_values = [&](std::size_t count, int lo, int hi) {
            std::vector<std::int32_t> values(count);
            for (auto& v : values) v = lo + static_cast<std::int32_t>(rng() % static_cast<unsigned>(hi - lo + 1));
            return values;
        };
        for (std::size_t width : widths) {
            // Magnitude rows have one extra value at each end and are passed from index 1, so both
            // side neighbours exist for the first and last sample. The derivative rows have
            // exactly width values and no such margin.
            const auto above = random_values(width + 2, 0, 8), here = random_values(width + 2, 0, 8),
                       below = random_values(width + 2, 0, 8);
            const auto dx = random_values(width, -1020, 1020), dy = random_values(width, -1020, 1020);
            // Magnitudes run from 0 to 8, so 2 and 5 split them into three groups, while -1 lies
            // below every magnitude and 8 equals the largest.
            for (auto [low, high] : {std::pair{0, 0}, std::pair{2, 5}, std::pair{-1, 8}}) {
                std::vector<std::uint8_t> base_out(width + 1), avx_out(width + 1);
                baseline->canny_suppress_row(above.data() + 1, here.data() + 1, below.data() + 1, dx.data(), dy.data(),
                                             base_out.data() + 1, width, low, high);
                wide->canny_suppress_row(above.data() + 1, here.data() + 1, below.data() + 1, dx.data(), dy.data(),
                                         avx_out.data() + 1, width, low, high);
                // Agreement with the baseline is the whole check here; no expected values are
                // worked out separately.
                ASSERT_EQ(base_out, avx_out) << "canny " << width << " " << low << " " << high;
            }
        }
    }
}

}  // namespace
}  // namespace vantu::imgproc
