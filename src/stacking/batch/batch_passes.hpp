#pragma once

// The three passes of leave-one-out batch integration over a run of positions of one frame:
// 1 the peer moments, 2 the screening against the trimmed moments, 3 the final test against
// the screened statistics that integrates or rejects. Every pass visits the frames in frame
// order; non-finite samples are no data in all three. One template per pass serves the unit,
// scalar and colour weight tables; the band kernels and the chunk driver both call them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/batch/leave_one_out.hpp"

namespace vantu::stacking {

// Positions of a colour run start on a pixel, so position % 3 is the channel.
template <WeightKind kind>
inline std::size_t weight_channel(std::size_t position) {
    if constexpr (kind == WeightKind::colour) return position % 3;
    return 0;
}

template <WeightKind kind>
void accumulate_peer_moments(std::span<PeerMoments> records, const float* samples, const FrameWeight& weight) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const float x = samples[i];
        if (!finite_sample(x)) continue;
        const double w = weight.weight[weight_channel<kind>(i)];
        PeerMoments& record = records[i];
        // Strict: among equal extremes the earliest frame keeps its weight.
        if (x > record.high) {
            record.high = x;
            record.high_weight = static_cast<float>(w);
        }
        if (x < record.low) {
            record.low = x;
            record.low_weight = static_cast<float>(w);
        }
        add_weighted_sample(record.moments, x, w);
    }
}

// Sets bit i of `membership` (relative to the run) for every sample it accepts.
template <WeightKind kind>
void screen_against_peers(std::span<PassStatistics> statistics, std::span<const PeerMoments> records,
                          const float* samples, const FrameWeight& weight, const RejectionThresholds& thresholds,
                          std::uint64_t* membership) {
    for (std::size_t i = 0; i < statistics.size(); ++i) {
        const float x = samples[i];
        if (!finite_sample(x)) continue;
        const std::size_t channel = weight_channel<kind>(i);
        const double w = weight.weight[channel];
        const PeerMoments& peer = records[i];
        // A trimmed extreme is already out of the moments; NaN extremes match nothing.
        const bool extreme = x == peer.high || x == peer.low;
        const SampleStatistics peers = extreme ? peer.moments : remove_own_sample(peer.moments, x, w);
        const double factor = extreme ? peer.extreme_factor() : peer.member_factor();
        if (!leave_one_out_test(peers, x, w, weight.reciprocal[channel], factor, thresholds)) continue;
        add_weighted_sample(statistics[i], x, w);
        membership[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

// Integrates or rejects every finite sample of the run; writes one code byte per sample when
// `codes` is given. Returns `totals` increased by the run's counts.
template <WeightKind kind>
FrameSampleCounts final_pass(const AccumulatorSlice& out, const float* samples, const FrameWeight& weight,
                             std::span<const PassStatistics> statistics, const std::uint64_t* membership,
                             const RejectionThresholds& thresholds, std::uint8_t* codes, FrameSampleCounts totals) {
    for (std::size_t i = 0; i < out.length; ++i) {
        const float x = samples[i];
        if (!finite_sample(x)) {
            if (codes != nullptr) codes[i] = 0;
            continue;
        }
        const std::size_t channel = weight_channel<kind>(i);
        const double w = weight.weight[channel];
        const bool member = (membership[i / 64] >> (i % 64)) & 1u;
        const SampleStatistics peers = member ? remove_own_sample(statistics[i], x, w) : statistics[i];
        ++totals.examined;
        if (!leave_one_out_test(peers, x, w, weight.reciprocal[channel], thresholds.variance_correction,
                                thresholds)) {
            ++out.rejected[i];
            if (codes != nullptr) codes[i] = 1;
            continue;
        }
        const std::uint32_t coverage = ++out.coverage[i];
        const double m = out.mean[i];
        if constexpr (kind == WeightKind::unit) {
            const double mean = m + (x - m) / static_cast<double>(coverage);
            out.second_moment[i] = static_cast<float>(static_cast<double>(out.second_moment[i]) + (x - mean) * (x - m));
            out.mean[i] = static_cast<float>(mean);
        } else {
            const double total = static_cast<double>(out.weight_sum[i]) + w;
            const double mean = m + (x - m) * w / total;
            out.second_moment[i] =
                static_cast<float>(static_cast<double>(out.second_moment[i]) + (x - mean) * ((x - m) * w));
            out.mean[i] = static_cast<float>(mean);
            out.weight_sum[i] = static_cast<float>(total);
        }
        ++totals.integrated;
        if (codes != nullptr) codes[i] = 2;
    }
    return totals;
}

}  // namespace vantu::stacking
