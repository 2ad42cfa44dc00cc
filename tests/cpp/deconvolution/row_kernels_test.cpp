// Both row-kernel builds on the same rows give the same bits, across sizes that leave vector
// tails, unaligned starts and rows no wider than the kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "deconvolution/gaussian_psf.hpp"
#include "deconvolution/row_kernels.hpp"

namespace vantu::deconvolution {
namespace {

// Floats are compared as bit patterns because float equality treats 0.0 and -0.0 as the same and a
// NaN as different from itself.
std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

class RowKernelBuilds : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RowKernelBuilds, AgreeBitForBit) {
    const RowKernels* avx2 = row_kernels_for(platform::CpuTarget::avx2);
    // A null table means the AVX2 build cannot be used here, so the test is skipped before the
    // pointer is read.
    if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
    const RowKernels& baseline = baseline_target::row_kernel_table;
    const std::size_t width = GetParam();
    // Seeding with the width makes a failing width give the same samples on the next run.
    std::mt19937 random(static_cast<unsigned>(width));
    std::uniform_real_distribution<float> sample(-1.0f, 3.0f);
    for (const float fwhm : {1.0f, 2.5f, 9.0f}) {
        const GaussianKernel kernel = build_gaussian_kernel(fwhm);
        // With 2 * radius + 3 rows, the middle row has radius + 1 rows on each side and needs no
        // mirroring, while the first and last rows do.
        const std::size_t taps = kernel.taps.size(), rows = 2 * kernel.radius + 3;
        const BorderIndexTable columns = build_border_index_table(width, taps, kernel.radius);
        const BorderIndexTable row_table = build_border_index_table(rows, taps, kernel.radius);
        // Offsets of 1 and 3 floats move the input start by 4 and 12 bytes, off any 32-byte vector
        // boundary the buffer may have.
        for (const std::size_t offset : {0u, 1u, 3u}) {
            std::vector<float> input(offset + width * rows);
            for (float& v : input) v = sample(random);
            const float* plane = input.data() + offset;
            // The kernels write from element 1, so element 0 should stay zero. Comparing the whole
            // vector also shows a difference written just before the row.
            std::vector<float> ours(width + 1), theirs(width + 1);
            avx2->convolve_row_indexed(plane, ours.data() + 1, width, kernel.taps.data(), taps, columns.data());
            baseline.convolve_row_indexed(plane, theirs.data() + 1, width, kernel.taps.data(), taps, columns.data());
            EXPECT_EQ(bits(ours), bits(theirs)) << "row pass, width " << width << ", fwhm " << fwhm;
            for (std::size_t y : {std::size_t{0}, rows / 2, rows - 1}) {
                // The table holds one index per tap for each position, so row y starts at y *
                // taps.
                const std::size_t* indices = row_table.data() + y * taps;
                avx2->accumulate_weighted_rows(plane, ours.data() + 1, width, kernel.taps.data(), taps, indices);
                baseline.accumulate_weighted_rows(plane, theirs.data() + 1, width, kernel.taps.data(), taps, indices);
                EXPECT_EQ(bits(ours), bits(theirs)) << "column pass, width " << width << ", row " << y;
            }
        }
    }
}

// An AVX2 register holds eight floats: 7, 8 and 9 surround one full vector, 31 and 33 surround
// four, and 100 leaves a tail of four. Width 0 covers an empty row.
INSTANTIATE_TEST_SUITE_P(Widths, RowKernelBuilds, ::testing::Values(0, 1, 7, 8, 9, 31, 33, 100));

TEST(BorderIndexTable, MirrorsWithoutRepeatingTheEdge) {
    // n = 5, radius 2: positions -2, -1 and 5, 6 read 2, 1 and 3, 2.
    const BorderIndexTable table = build_border_index_table(5, 5, 2);
    EXPECT_EQ((std::vector<std::size_t>(table.begin(), table.begin() + 5)), (std::vector<std::size_t>{2, 1, 0, 1, 2}));
    EXPECT_EQ((std::vector<std::size_t>(table.end() - 5, table.end())), (std::vector<std::size_t>{2, 3, 4, 3, 2}));
    // A single element has no neighbour to mirror, so each tap reads index 0.
    EXPECT_EQ(build_border_index_table(1, 3, 1), (BorderIndexTable{0, 0, 0}));
}

}  // namespace
}  // namespace vantu::deconvolution
