#include "stacking/live/live_accumulators.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "stacking/live/online_band.hpp"

namespace vantu::stacking {
namespace {

// Every task takes whole chunks, so each sample is touched by exactly one task.
constexpr std::size_t chunk_samples = 16384;

struct AccumulatorArrays {
    const float* mean;
    const float* second_moment;
    const std::uint32_t* coverage;
    const std::uint32_t* rejection;
    const float* weight_sums;  // null without noise weighting
};

// Null when only counting.
struct AccumulatorOutputs {
    float* mean;
    float* second_moment;
    std::uint32_t* coverage;
    std::uint32_t* rejection;
    float* weight_sums;
};

struct FramePass {
    AccumulatorArrays in;
    AccumulatorOutputs out;
    const float* samples;
    std::span<const float> weights;
    DeltaSigmaOptions test;
};

// The per-sample rule over [begin, end) under noise weighting, in 32-bit arithmetic as written: no
// fused products.
template <bool Tested, bool Writes>
FrameSampleTally run_weighted_samples(const FramePass& pass, std::size_t begin, std::size_t end) {
    const AccumulatorArrays& in = pass.in;
    const AccumulatorOutputs& out = pass.out;
    const std::size_t weight_count = pass.weights.size();
    std::size_t channel = weight_count == 0 ? 0 : begin % weight_count;
    const DeltaSigmaOptions test = pass.test;
    const std::uint32_t tested_from = first_tested_count(test);
    FrameSampleTally tally;
    for (std::size_t i = begin; i < end; ++i) {
        const float w = weight_count == 0 ? 1.0f : pass.weights[channel];
        if (weight_count != 0 && ++channel == weight_count) channel = 0;
        const float x = pass.samples[i];
        if (!std::isfinite(x)) continue;
        const std::uint32_t c = in.coverage[i];
        const float m = in.mean[i];
        const float moment = in.second_moment[i];
        if (Tested && c >= tested_from) {
            if (beyond(online_band(moment, c, w, test), x - m)) {
                ++tally.refused;
                if constexpr (Writes) out.rejection[i] = saturating_increment(in.rejection[i]);
                continue;
            }
        }
        ++tally.integrated;
        if constexpr (!Writes) continue;
        const float d = x - m;
        const std::uint32_t next = saturating_increment(c);
        const float t = d * w;
        const float total = in.weight_sums[i] + w;
        const float next_mean = m + t / total;
        out.second_moment[i] = moment + (x - next_mean) * t;
        out.mean[i] = next_mean;
        out.weight_sums[i] = total;
        out.coverage[i] = next;
    }
    return tally;
}

// The same rule for equally weighted samples, in blocks with no branch per sample: it is evaluated
// on every lane with the same 32-bit operations and its outcome selected, so that the loop runs in vector
// registers; a block's refusals, which are rare, are written after it.
constexpr std::size_t block_samples = 256;

bool finite_bits(float x) { return (std::bit_cast<std::uint32_t>(x) & 0x7f800000u) != 0x7f800000u; }

template <bool Tested, bool Writes>
FrameSampleTally run_equal_samples(const FramePass& pass, std::size_t begin, std::size_t end) {
    const AccumulatorOutputs& out = pass.out;
    // The update reads through the pointers it writes (the same arrays), so that the compiler
    // sees each sample's read and write at one place and needs no overlap check.
    const float* const means = Writes ? out.mean : pass.in.mean;
    const float* const moments = Writes ? out.second_moment : pass.in.second_moment;
    const std::uint32_t* const coverage = Writes ? out.coverage : pass.in.coverage;
    const DeltaSigmaOptions test = pass.test;
    const std::uint32_t tested_from = first_tested_count(test);
    FrameSampleTally tally;
    thread_local std::vector<std::uint32_t> refused_samples;
    refused_samples.clear();
    for (std::size_t first = begin; first < end; first += block_samples) {
        const std::size_t last = std::min(end, first + block_samples);
        std::uint32_t integrated = 0, refusals = 0;
        // Whole words past the block's end read as not refused.
        alignas(8) bool refused[block_samples] = {};
        for (std::size_t i = first; i < last; ++i) {
            const float x = pass.samples[i];
            const std::uint32_t c = coverage[i];
            const float m = means[i];
            const float moment = moments[i];
            const float d = x - m;
            const bool tested = Tested && c >= tested_from;
            const bool finite = finite_bits(x);
            const bool refuse = finite & tested & beyond(online_band(moment, c, 1.0f, test), d);
            const bool integrate = finite & !refuse;
            refused[i - first] = refuse;
            refusals += refuse ? 1u : 0u;
            integrated += integrate ? 1u : 0u;
            if constexpr (Writes) {
                const std::uint32_t next = saturating_increment(c);
                const float next_mean = m + d / float(next);
                const float next_moment = moment + (x - next_mean) * d;
                // Selected by bit masks: a select of the value just loaded would become a
                // conditional store, which keeps the loop out of vector registers.
                const std::uint32_t keep = std::uint32_t(integrate) - 1u;  // all ones when not integrated
                out.mean[i] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(next_mean) & ~keep) |
                                                   (std::bit_cast<std::uint32_t>(m) & keep));
                out.second_moment[i] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(next_moment) & ~keep) |
                                                            (std::bit_cast<std::uint32_t>(moment) & keep));
                out.coverage[i] = (next & ~keep) | (c & keep);
            }
        }
        tally.integrated += integrated;
        tally.refused += refusals;
        if (!Writes || refusals == 0) continue;
        // Refusals are sparse but fall in about every other block: the flags are scanned a word
        // at a time, and each counter's line is fetched now and written after the range, so that
        // its miss overlaps the next blocks' work instead of stalling this one.
        for (std::size_t word = 0; word * 8 < last - first; ++word) {
            std::uint64_t flags = 0;
            std::memcpy(&flags, refused + word * 8, sizeof flags);
            for (; flags != 0; flags &= flags - 1) {
                const std::size_t i = first + word * 8 + std::size_t(std::countr_zero(flags)) / 8;
                __builtin_prefetch(out.rejection + i, 1);
                refused_samples.push_back(std::uint32_t(i - begin));
            }
        }
    }
    for (const std::uint32_t offset : refused_samples) {
        std::uint32_t& count = out.rejection[begin + offset];
        count = saturating_increment(count);
    }
    return tally;
}

// A count stops taking chunks once `enough` samples are integrated; a pass that writes takes all.
template <bool Writes>
FrameSampleTally run_pass(const FramePass& pass, std::size_t count, bool weighted, bool tested,
                          std::uint64_t enough = std::numeric_limits<std::uint64_t>::max()) {
    using Body = FrameSampleTally (*)(const FramePass&, std::size_t, std::size_t);
    const Body body = weighted ? (tested ? run_weighted_samples<true, Writes> : run_weighted_samples<false, Writes>)
                               : (tested ? run_equal_samples<true, Writes> : run_equal_samples<false, Writes>);
    std::atomic<std::uint64_t> integrated = 0, refused = 0;
    const std::size_t chunks = (count + chunk_samples - 1) / chunk_samples;
    platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        FrameSampleTally sum;
        for (std::size_t chunk = first; chunk < last; ++chunk) {
            if (!Writes && integrated.load(std::memory_order_relaxed) >= enough) break;
            const std::size_t begin = chunk * chunk_samples;
            const FrameSampleTally part = body(pass, begin, std::min(count, begin + chunk_samples));
            if constexpr (Writes) {
                sum.integrated += part.integrated;
                sum.refused += part.refused;
            } else {
                // Published chunk by chunk, so that the others see when the count is enough.
                integrated.fetch_add(part.integrated, std::memory_order_relaxed);
                refused.fetch_add(part.refused, std::memory_order_relaxed);
            }
        }
        integrated.fetch_add(sum.integrated, std::memory_order_relaxed);
        refused.fetch_add(sum.refused, std::memory_order_relaxed);
    });
    return {integrated.load(), refused.load()};
}

AccumulatorArrays arrays_of(const LiveAccumulators& accumulators, std::size_t frame_samples) {
    const std::size_t n = accumulators.mean.size();
    if (accumulators.second_moment.size() != n || accumulators.coverage.size() != n ||
        accumulators.rejection.size() != n || (accumulators.weight_sums && accumulators.weight_sums->size() != n) ||
        frame_samples != n)
        throw std::invalid_argument("live accumulators and the frame differ in sample count");
    return {accumulators.mean.data(), accumulators.second_moment.data(), accumulators.coverage.data(),
            accumulators.rejection.data(), accumulators.weight_sums ? accumulators.weight_sums->data() : nullptr};
}

}  // namespace

LiveAccumulators new_live_accumulators(std::size_t samples, bool with_weight_sums) {
    LiveAccumulators accumulators{std::vector<float>(samples, 0.0f), std::vector<float>(samples, 0.0f),
                                  std::vector<std::uint32_t>(samples, 0), std::vector<std::uint32_t>(samples, 0),
                                  std::nullopt};
    if (with_weight_sums) accumulators.weight_sums.emplace(samples, 0.0f);
    return accumulators;
}

OnlineRejection online_rejection(const RejectionMode& mode) {
    if (mode.kind == RejectionKind::DeltaSigma) return mode.delta_sigma;
    return std::nullopt;
}

FrameSampleTally accumulate_frame_samples(LiveAccumulators& accumulators, std::span<const float> samples,
                                          const OnlineRejection& rejection, std::span<const float> weights) {
    const AccumulatorArrays in = arrays_of(accumulators, samples.size());
    const AccumulatorOutputs out{accumulators.mean.data(), accumulators.second_moment.data(),
                                 accumulators.coverage.data(), accumulators.rejection.data(),
                                 accumulators.weight_sums ? accumulators.weight_sums->data() : nullptr};
    const FramePass pass{in, out, samples.data(), weights, rejection.value_or(DeltaSigmaOptions{})};
    return run_pass<true>(pass, samples.size(), in.weight_sums != nullptr, rejection.has_value());
}

FrameSampleTally count_frame_samples(const LiveAccumulators& accumulators, std::span<const float> samples,
                                     const OnlineRejection& rejection, std::span<const float> weights,
                                     std::uint64_t enough) {
    const AccumulatorArrays in = arrays_of(accumulators, samples.size());
    const FramePass pass{in, {}, samples.data(), weights, rejection.value_or(DeltaSigmaOptions{})};
    return run_pass<false>(pass, samples.size(), in.weight_sums != nullptr, rejection.has_value(), enough);
}

std::uint64_t fewest_integrated_samples(float minimum_fraction, std::size_t denominator) {
    const auto reaches = [&](std::uint64_t integrated) {
        return !(minimum_fraction > float(integrated) / float(denominator));
    };
    // The fraction as a float only grows with the count, so the first count it reaches is found
    // by bisection; past the denominator nothing reaches it.
    std::uint64_t low = 0, high = std::uint64_t(denominator) + 1;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (middle <= denominator && reaches(middle)) high = middle;
        else low = middle + 1;
    }
    return low;
}

}  // namespace vantu::stacking
