// Every processor build of the stretch's asinh against the C library's asinhf, on every 4096th
// float bit pattern and inputs where the C library's own roundings are hardest to follow.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stretch/asinh_kernels.hpp"

namespace vantu::stretch {
namespace {

// Unavailable builds come back null and are left out. Baseline is asked for first, so it heads the
// list when present, and the same-bits test takes the front entry as its reference.
std::vector<const AsinhKernels*> available_builds() {
    std::vector<const AsinhKernels*> builds;
    for (const platform::CpuTarget target :
         {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const AsinhKernels* build = asinh_kernels_for(target)) builds.push_back(build);
    return builds;
}

std::vector<float> probe_inputs() {
    std::vector<float> inputs;
    // The counter has 64 bits because a 32-bit one would wrap to 0 before reaching 2^32 and the
    // loop would never end. Adding the block number modulo 4096 varies the low 12 bits, which
    // would otherwise all be zero: block 1 gives pattern 4097, block 2 gives 8194.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4096)
        inputs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits + (bits >> 12) % 4096)));
    // Around the branch points (2^-15, 2, 2^15), the largest float, and inputs where the C
    // library is two ulp from the true value or its final rounding is a tie.
    for (const float x : {0x1p-15f, 2.0f, 0x1p15f, 0x1.fffffep127f, 0x1p-149f, 0x1.f2d8d2p-5f, 0x1.014e4ap+15f,
                          0x1.02a3a6p+15f, 0x1.ffffd6p+0f, 0x1.00002p+1f, 0x1.fffffp+14f, 0x1.00000ap+15f, 10.0f}) {
        float below = x, above = x;
        // Walks 64 floats outwards on each side, with both signs. Below the smallest subnormal the
        // walk reaches 0 and stays there, and above the largest float it stays at infinity.
        for (int step = 0; step < 64; ++step) {
            inputs.insert(inputs.end(), {below, above, -below, -above});
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, INFINITY);
        }
    }
    inputs.insert(inputs.end(), {0.0f, -0.0f, INFINITY, -INFINITY, NAN, -NAN});
    return inputs;
}

TEST(AsinhKernels, EveryBuildIsWithinOneUlpOfTheCLibrary) {
    const std::vector<float> inputs = probe_inputs();
    for (const AsinhKernels* build : available_builds()) {
        SCOPED_TRACE(platform::cpu_target_name(build->target));
        std::vector<float> out(inputs.size());
        build->asinh_samples(inputs.data(), out.data(), inputs.size());
        std::size_t far = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const float expected = ::asinhf(inputs[i]);
            if (std::isnan(expected)) {
                // A NaN result must match the C library's bit for bit, sign and payload included.
                // A mismatch is only counted here, and the check on the total after the loop
                // reports it.
                far += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(expected);
                continue;
            }
            // Neighbouring floats of one sign have bit patterns one apart, so the difference of
            // the patterns is the distance in ulps: 1.0 is 0x3f800000 and the next float
            // 0x3f800001. The 64-bit type keeps the subtraction from wrapping.
            const auto a = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(out[i]));
            const auto b = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(expected));
            // Zeros of opposite sign fail here, so asinh(-0.0) must give -0.0.
            const bool same_sign = (a >> 31) == (b >> 31);
            if (!same_sign || std::abs(a - b) > 1) {
                ADD_FAILURE() << std::hexfloat << "asinh(" << inputs[i] << ") = " << out[i] << ", C library "
                              << expected;
                // Returning ends the whole test, so the builds after a badly wrong one are not
                // checked in that run.
                if (++far > 10) return;
            }
        }
        EXPECT_EQ(far, 0u);
    }
}

TEST(AsinhKernels, EveryBuildGivesTheSameBitsAtEveryLengthAndInPlace) {
    const std::vector<float> inputs = probe_inputs();
    const std::vector<const AsinhKernels*> builds = available_builds();
    std::vector<float> expected(inputs.size());
    builds.front()->asinh_samples(inputs.data(), expected.data(), inputs.size());
    for (const AsinhKernels* build : builds) {
        SCOPED_TRACE(platform::cpu_target_name(build->target));
        for (const std::size_t length : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{31}}) {
            // The slice ends 40 before the end of the inputs, which puts it among the neighbours
            // of 10.0 and their negatives. The lengths are odd, so a vector loop is left with a
            // remainder to handle.
            std::vector<float> run(inputs.end() - static_cast<std::ptrdiff_t>(length) - 40, inputs.end() - 40);
            // Input and output are the same buffer, so a build must read each sample before it
            // overwrites it.
            build->asinh_samples(run.data(), run.data(), length);
            for (std::size_t i = 0; i < length; ++i)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(run[i]),
                          std::bit_cast<std::uint32_t>(expected[inputs.size() - length - 40 + i]));
        }
        std::vector<float> out(inputs.size());
        build->asinh_samples(inputs.data(), out.data(), inputs.size());
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)));
    }
}

}  // namespace
}  // namespace vantu::stretch
