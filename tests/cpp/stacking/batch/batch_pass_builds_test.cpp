// Every processor build of the three batch passes against the baseline build, bit for bit: run
// lengths around the vector widths, unit, scalar and colour weights, frame counts on both
// sides of the trimming threshold, samples with outliers, ties, non-finite values and both
// zeros, the passes given one frame a call or all frames in one, and screening with and without
// the untrimmed moments it may take.
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/rejection_thresholds.hpp"

namespace vantu::stacking {
namespace {

// Everything a run produces that has to match between builds. Floats are kept as bit patterns
// because a float comparison would call equal NaNs different and 0.0 and -0.0 the same.
struct PassOutputs {
    std::vector<std::uint32_t> words;  // every plane and accumulator as bits, then the codes
    std::vector<std::uint64_t> membership;
    std::vector<FrameSampleCounts> counts;
};

template <class T>
void append_bits(std::vector<std::uint32_t>& words, const T* values, std::size_t count) {
    static_assert(sizeof(T) == 4);
    if (count == 0) return;  // an empty span's pointer may be null, which memcpy must not be given
    const std::size_t start = words.size();
    words.resize(start + count);
    std::memcpy(words.data() + start, values, 4 * count);
}

// Builds repeatable frames: the same seed, frame count and length give the same samples. Both
// random draws are made for every sample, even where a planted value replaces them, so the planted
// positions do not shift the random sequence.
std::vector<std::vector<float>> planted_frames(std::size_t frames, std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(100.0f, 5.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::vector<float>> out(frames, std::vector<float>(length));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < length; ++i) {
            const float u = unit(generator);
            float x = noise(generator);
            // Of the samples, about 5% are raised by 400, 2% become NaN, 1% infinite with the sign
            // split at 0.075, and 1% negative zero.
            if (u < 0.05f) x += 400.0f;
            else if (u < 0.07f) x = std::numeric_limits<float>::quiet_NaN();
            else if (u < 0.08f) x = u < 0.075f ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            else if (u < 0.09f) x = -0.0f;
            // These two lines run last and override the random cases. Where both apply, as at
            // position 0, the first two frames get 130 whatever the flat pattern gave them.
            if (i % 5 == 0) x = f == frames / 2 ? 1000.0f : 10.0f;  // a flat position with one outlier
            if (i % 7 == 0 && f < 2) x = 130.0f;                    // a tie at the top
            out[f][i] = x;
        }
    return out;
}

// The passes take `frames_per_call` frames a call (the last call the rest); screening is given
// pass 1's untrimmed moments when `keep_untrimmed` says so.
PassOutputs run_passes(const BatchPassKernels& kernels, const std::vector<std::vector<float>>& frames, WeightKind kind,
                       std::size_t length, std::size_t frames_per_call, bool keep_untrimmed) {
    const std::size_t n = frames.size();
    BatchStackOptions options;
    options.sigma_low = 2.5f;
    const RejectionThresholds thresholds = build_rejection_thresholds(n, options);
    std::vector<FrameWeight> weights(n);
    if (kind != WeightKind::unit)
        for (std::size_t f = 0; f < n; ++f)
            for (std::size_t c = 0; c < 3; ++c) {
                // The weights run from 0.5 to 2.0 in steps of 0.25. Frame 1, channel 0 gives 3 % 7
                // = 3, so 1.25; frame 2, channel 1 gives 7 % 7 = 0, so 0.5.
                weights[f].weight[c] = 0.5 + 0.25 * static_cast<double>((f * 3 + c) % 7);
                weights[f].reciprocal[c] = 1.0 / weights[f].weight[c];
            }
    PeerMomentRecords peer_records(length);
    MomentRecords screened(length);
    const PeerMomentPlanes records = peer_records.planes();
    const MomentPlanes statistics = screened.planes();
    std::vector<const float*> samples;
    for (const auto& frame : frames) samples.push_back(frame.data());
    // Hands each call the index of its first frame, which the later passes need to find their part
    // of the membership words and codes. Ten frames at four a call go as 4, 4 and 2.
    const auto calls = [&](auto&& call) {
        for (std::size_t f = 0; f < n; f += frames_per_call) {
            const std::size_t count = std::min(frames_per_call, n - f);
            call(f, RunFrames{std::span(samples).subspan(f, count), std::span(weights).subspan(f, count)});
        }
    };
    calls([&](std::size_t, const RunFrames& run) { kernels.accumulate_peer_moments(kind, records, run, length); });
    MomentRecords untrimmed_records(length);
    const MomentPlanes untrimmed = untrimmed_records.planes();
    // The copy has to be taken before the bounds are estimated, since that step replaces the
    // moments in the records with the trimmed ones.
    copy_moment_planes(records.moments, untrimmed, length);
    kernels.estimate_sample_bounds(kind, records, length, thresholds.max_square_expectation);

    PassOutputs out;
    // Each frame has one bit per sample, rounded up to whole words: 66 samples take (66 + 63) / 64
    // = 2 words.
    const std::size_t words = (length + 63) / 64;
    out.membership.assign(n * words, 0);
    calls([&](std::size_t f, const RunFrames& run) {
        // Fills the screened statistics and the membership bits, both of which the final pass
        // reads. The untrimmed moments are an optional input and must not change any result.
        kernels.screen_against_peers(kind, statistics, records, keep_untrimmed ? &untrimmed : nullptr, run, length,
                                     thresholds, out.membership.data() + f * words, words);
    });
    for (const float* plane : {records.moments.mean, records.moments.second_moment, records.moments.weight_sum,
                               records.high, records.low, records.high_weight, records.low_weight, statistics.mean,
                               statistics.second_moment, statistics.weight_sum})
        append_bits(out.words, plane, length);
    append_bits(out.words, records.moments.count, length);
    append_bits(out.words, statistics.count, length);

    BatchAccumulators accumulators = new_batch_accumulators(length, kind != WeightKind::unit);
    const AccumulatorSlice slice = slice_batch_accumulators(accumulators, 0, length);
    std::vector<std::uint8_t> codes(n * length);
    out.counts.resize(n);
    calls([&](std::size_t f, const RunFrames& run) {
        kernels.final_pass(kind, slice, run, statistics, out.membership.data() + f * words, words, thresholds,
                           codes.data() + f * length, std::span(out.counts).subspan(f, run.samples.size()));
    });
    // Codes are widened to one word each and stand between the screening planes and the
    // accumulators. The order is free as long as both runs being compared use it.
    for (const std::uint8_t code : codes) out.words.push_back(code);
    append_bits(out.words, accumulators.mean.data(), length);
    append_bits(out.words, accumulators.second_moment.data(), length);
    // Takes its own size rather than the run length, because unit weights may leave this buffer
    // empty; append_bits then returns early.
    append_bits(out.words, accumulators.weight_sum.data(), accumulators.weight_sum.size());
    append_bits(out.words, accumulators.coverage.data(), length);
    append_bits(out.words, accumulators.rejected.data(), length);
    return out;
}

void expect_same(const PassOutputs& got, const PassOutputs& expected, const std::string& label) {
    EXPECT_EQ(got.words, expected.words) << label;
    EXPECT_EQ(got.membership, expected.membership) << label;
    // A size mismatch leaves this helper before the loop could index past the shorter list.
    ASSERT_EQ(got.counts.size(), expected.counts.size()) << label;
    for (std::size_t f = 0; f < got.counts.size(); ++f) {
        EXPECT_EQ(got.counts[f].examined, expected.counts[f].examined) << label;
        EXPECT_EQ(got.counts[f].integrated, expected.counts[f].integrated) << label;
    }
}

// The baseline one frame a call is the reference for every build, with the passes given one
// frame, four or all frames a call.
TEST(BatchPassBuilds, AgreeWithBaselineBitForBit) {
    const BatchPassKernels* baseline = batch_pass_kernels_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    // The baseline is in the list too, so its results for several frames a call are checked
    // against its own single-frame results.
    for (const platform::CpuTarget target :
         {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
        const BatchPassKernels* build = batch_pass_kernels_for(target);
        if (build == nullptr) continue;
        // Lengths 7, 8 and 9 surround a width of eight lanes, and 66, 130 and 1027 spill into
        // further membership words: 1027 samples take 17 words, with 3 bits in the last.
        for (const std::size_t n : {1, 3, 9, 10, 12, 40})
            for (const std::size_t length : {1, 3, 7, 8, 9, 17, 24, 66, 130, 1027}) {
                const auto frames = planted_frames(n, length, static_cast<unsigned>(n * 1000 + length));
                for (const WeightKind kind : {WeightKind::unit, WeightKind::scalar, WeightKind::colour}) {
                    // Colour weights go round in threes, so of these lengths only 3, 9, 24 and 66
                    // are run with them.
                    if (kind == WeightKind::colour && length % 3 != 0) continue;
                    const PassOutputs expected = run_passes(*baseline, frames, kind, length, 1, false);
                    // With fewer than four frames, the call size of four is cut down to the frames
                    // there are.
                    for (const std::size_t per_call : {std::size_t{1}, std::size_t{4}, n})
                        for (const bool keep_untrimmed : {false, true})
                            expect_same(run_passes(*build, frames, kind, length, per_call, keep_untrimmed), expected,
                                        std::string(platform::cpu_target_name(target)) + " n=" + std::to_string(n) +
                                            " length=" + std::to_string(length) +
                                            " kind=" + std::to_string(static_cast<int>(kind)) +
                                            " per call=" + std::to_string(per_call) +
                                            " untrimmed=" + std::to_string(keep_untrimmed));
                }
            }
    }
}

}  // namespace
}  // namespace vantu::stacking
