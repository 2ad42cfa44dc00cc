// Every build of the normalization kernels against the sample rule, on short and unaligned runs.
#include "stacking/normalization/gain_offset_kernels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

// Lengths on both sides of 8 and 32 reach the full vector steps as well as the leftover samples,
// and 0 checks that an empty run is accepted.
const std::size_t lengths[] = {0, 1, 7, 8, 9, 31, 33};
// Each start shifts the run by that many floats of 4 bytes, so the odd ones begin off any 8-byte
// boundary, where an aligned vector load would fail.
const std::size_t starts[] = {0, 1, 3, 5};

// Four of the twenty kinds are special, so about a fifth of the samples are NaN, an infinity or
// negative zero, mixed in among ordinary values of both signs.
std::vector<float> samples(std::size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-5000.0f, 65000.0f);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<float> out(count);
    for (float& v : out) {
        switch (kind(random)) {
            case 0: v = std::numeric_limits<float>::quiet_NaN(); break;
            case 1: v = std::numeric_limits<float>::infinity(); break;
            case 2: v = -std::numeric_limits<float>::infinity(); break;
            case 3: v = -0.0f; break;
            default: v = value(random);
        }
    }
    return out;
}

std::vector<float> coefficients(std::size_t count, std::mt19937& random, float low, float high) {
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> out(count);
    for (float& v : out) v = value(random);
    return out;
}

// Comparing bits lets identical NaN samples match and still catches a zero whose sign has changed,
// which == would get wrong in both cases.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i])) << "sample " << i;
}

TEST(GainOffsetKernels, BaselineFollowsTheSampleRule) {
    std::mt19937 random(1);
    const auto values = samples(40, random);
    const auto gains = coefficients(3, random, 0.5f, 2.0f);
    const auto offsets = coefficients(2, random, -30.0f, 30.0f);  // third channel has no offset: untouched
    auto out = values;
    baseline::gain_offset_build.gain_offset_rows(out, gains, offsets);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t k = i % 3;
        // The 40 samples form 13 whole rows of 3, and sample 39 is left over and must stay as it
        // is. Sample 4 is in column 1 and takes gains[1] and offsets[1]; sample 5 is in column 2,
        // which has a gain but no offset, and is not changed.
        const bool applies = i < 39 && k < 2 && std::isfinite(values[i]);
        // fma rounds once, whereas a product followed by a sum rounds twice and can differ in the
        // last bit, which this comparison would report.
        const float expected = applies ? std::fma(values[i], gains[k], offsets[k]) : values[i];
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected)) << i;
    }
}

TEST(GainOffsetKernels, BuildsAgreeOnChunkedRows) {
    // With an empty list the loops below would compare nothing and still pass.
    ASSERT_FALSE(runnable_gain_offset_builds().empty());
    std::mt19937 random(2);
    for (const std::size_t chunk : {1u, 3u, 5u, 7u, 8u, 9u, 17u}) {
        for (const std::size_t length : lengths) {
            for (const std::size_t start : starts) {
                // The run holds length * 3 samples whatever the chunk size, so it often ends
                // inside a row: 21 samples in chunks of 5 leave one over.
                const auto buffer = samples(start + length * 3, random);
                const auto gains = coefficients(chunk, random, 0.25f, 4.0f);
                // From chunk 3 upward this is shorter than the gains, for example 6 offsets for 9
                // channels or 12 for 17, so the builds must also agree on channels without an
                // offset.
                const auto offsets = coefficients(chunk - chunk / 3, random, -100.0f, 100.0f);
                std::vector<float> first;
                for (const GainOffsetBuild& build : runnable_gain_offset_builds()) {
                    auto out = buffer;
                    build.gain_offset_rows(std::span(out).subspan(start), gains, offsets);
                    // The first build's result becomes the reference for the others. When start
                    // and length are both 0 the buffer is empty, so the branch is taken for every
                    // build, with nothing to compare.
                    if (first.empty())
                        first = out;
                    else
                        expect_same_bits(out, first);
                }
            }
        }
    }
}

TEST(GainOffsetKernels, BuildsAgreeOnBlendedRows) {
    std::mt19937 random(3);
    for (const std::size_t length : lengths) {
        for (const std::size_t start : starts) {
            for (const float t : {0.0f, 0.3f, 1.0f}) {
                const auto buffer = samples(start + length, random);
                // The coefficient rows are up to four entries longer than the run, so the number
                // of samples has to come from the output span and not from these rows.
                const auto gu = coefficients(length + 2, random, 0.5f, 2.0f);
                const auto gl = coefficients(length + 1, random, 0.5f, 2.0f);
                const auto ou = coefficients(length, random, -9.0f, 9.0f);
                const auto ol = coefficients(length + 4, random, -9.0f, 9.0f);
                std::vector<std::vector<float>> results;
                for (const GainOffsetBuild& build : runnable_gain_offset_builds()) {
                    auto out = buffer;
                    build.blended_gain_offset_row(std::span(out).subspan(start), gu, gl, ou, ol, t);
                    results.push_back(out);
                }
                for (const auto& other : results) expect_same_bits(other, results.front());
                const auto& out = results.front();
                for (std::size_t k = 0; k < length; ++k) {
                    const float v = buffer[start + k];
                    // t is the weight of gl and ol: at 0 only gu and ou count, at 1 only gl and
                    // ol. With t = 0.3, gl = 2 and gu = 1 the gain is 0.6 + 0.7 = 1.3.
                    const float gain = gl[k] * t + gu[k] * (1.0f - t);
                    const float offset = ol[k] * t + ou[k] * (1.0f - t);
                    const float expected = std::isfinite(v) ? std::fma(v, gain, offset) : v;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[start + k]), std::bit_cast<std::uint32_t>(expected));
                }
                // The samples before the start lie outside the span given to the kernel and must
                // keep their bits.
                for (std::size_t i = 0; i < start; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                                                                  std::bit_cast<std::uint32_t>(buffer[i]));
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
