#include "stacking/live/live_accumulators.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Every task takes whole chunks, so each sample is touched by exactly one task.
constexpr std::size_t chunk_samples = 16384;
constexpr std::uint32_t count_limit = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_increment(std::uint32_t count) { return count == count_limit ? count : count + 1; }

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

// The per-sample rule over [begin, end), in 32-bit arithmetic as written: no fused products.
template <bool Weighted, bool Tested, bool Writes>
FrameSampleTally run_samples(const FramePass& pass, std::size_t begin, std::size_t end) {
    const AccumulatorArrays& in = pass.in;
    const AccumulatorOutputs& out = pass.out;
    const std::size_t weight_count = pass.weights.size();
    std::size_t channel = weight_count == 0 ? 0 : begin % weight_count;
    const float low = pass.test.low_sigma, high = pass.test.high_sigma, floor = pass.test.minimum_sigma;
    const std::uint32_t warmup = pass.test.warmup_samples;
    FrameSampleTally tally;
    for (std::size_t i = begin; i < end; ++i) {
        const float w = weight_count == 0 ? 1.0f : pass.weights[channel];
        if (weight_count != 0 && ++channel == weight_count) channel = 0;
        const float x = pass.samples[i];
        if (!std::isfinite(x)) continue;
        const std::uint32_t c = in.coverage[i];
        const float m = in.mean[i];
        const float moment = in.second_moment[i];
        if (Tested && c >= 2 && c >= warmup) {
            float spread = moment / (float(c) - 1.0f);
            if constexpr (Weighted) spread = spread / w;
            const float s = std::sqrt(spread);
            const float sigma = s > floor ? s : floor;
            const float d = x - m;
            if (d < -low * sigma || d > high * sigma) {
                ++tally.refused;
                if constexpr (Writes) out.rejection[i] = saturating_increment(in.rejection[i]);
                continue;
            }
        }
        ++tally.integrated;
        if constexpr (!Writes) continue;
        const float d = x - m;
        const std::uint32_t next = saturating_increment(c);
        if constexpr (Weighted) {
            const float t = d * w;
            const float total = in.weight_sums[i] + w;
            const float next_mean = m + t / total;
            out.second_moment[i] = moment + (x - next_mean) * t;
            out.mean[i] = next_mean;
            out.weight_sums[i] = total;
        } else {
            const float next_mean = m + d / float(next);
            out.second_moment[i] = moment + (x - next_mean) * d;
            out.mean[i] = next_mean;
        }
        out.coverage[i] = next;
    }
    return tally;
}

template <bool Writes>
FrameSampleTally run_pass(const FramePass& pass, std::size_t count, bool weighted, bool tested) {
    using Body = FrameSampleTally (*)(const FramePass&, std::size_t, std::size_t);
    const Body body = weighted ? (tested ? run_samples<true, true, Writes> : run_samples<true, false, Writes>)
                               : (tested ? run_samples<false, true, Writes> : run_samples<false, false, Writes>);
    std::atomic<std::uint64_t> integrated = 0, refused = 0;
    const std::size_t chunks = (count + chunk_samples - 1) / chunk_samples;
    platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        FrameSampleTally sum;
        for (std::size_t chunk = first; chunk < last; ++chunk) {
            const std::size_t begin = chunk * chunk_samples;
            const FrameSampleTally part = body(pass, begin, std::min(count, begin + chunk_samples));
            sum.integrated += part.integrated;
            sum.refused += part.refused;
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
                                     const OnlineRejection& rejection, std::span<const float> weights) {
    const AccumulatorArrays in = arrays_of(accumulators, samples.size());
    const FramePass pass{in, {}, samples.data(), weights, rejection.value_or(DeltaSigmaOptions{})};
    return run_pass<false>(pass, samples.size(), in.weight_sums != nullptr, rejection.has_value());
}

}  // namespace vantu::stacking
