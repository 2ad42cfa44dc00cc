#pragma once

// The three passes of leave-one-out batch integration over a run of positions: 1 the peer
// moments, then the bounds that trim them, 2 the screening against the trimmed moments, 3 the
// final test against the screened statistics that integrates or rejects. Every pass visits the
// frames in frame order; non-finite samples are no data in all three. Each pass takes several
// frames in one call, so a position's records stay in registers while its frames go by. Runs
// of colour samples start on a pixel. One build per processor target; every build gives the
// bits of the one-position baseline, computing in double precision and rounding each kept
// value to single.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/processor/cpu_features.hpp"
#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/batch/pass_kernels/pass_records.hpp"
#include "stacking/batch/rejection_thresholds.hpp"

namespace vantu::stacking {

// Consecutive frames of one call: samples[k] points at frame k's sample of the run's first
// position, weights[k] is its weight.
struct RunFrames {
    std::span<const float* const> samples;
    std::span<const FrameWeight> weights;
};

struct BatchPassKernels {
    void (*accumulate_peer_moments)(WeightKind kind, const PeerMomentPlanes& records, const RunFrames& frames,
                                    std::size_t length);
    // After the last frame's pass 1, with the weight table pass 1 had.
    void (*estimate_sample_bounds)(WeightKind kind, const PeerMomentPlanes& records, std::size_t length,
                                   std::span<const double> max_square_expectation);
    // Sets bit i of frame k's `membership` words (from membership + k * membership_words,
    // relative to the run) for every sample it accepts. `untrimmed`, when given, holds the
    // records' moments as pass 1 left them, before the bounds trimmed them: where screening
    // keeps every finite sample they are the screened statistics, taken rather than recomputed.
    void (*screen_against_peers)(WeightKind kind, const MomentPlanes& statistics, const PeerMomentPlanes& records,
                                 const MomentPlanes* untrimmed, const RunFrames& frames, std::size_t length,
                                 const RejectionThresholds& thresholds, std::uint64_t* membership,
                                 std::size_t membership_words);
    // Integrates or rejects every finite sample of the run; writes one code byte per sample
    // when `codes` is given (0 not finite, 1 rejected, 2 integrated), frame k's from
    // codes + k * out.length. Adds frame k's counts to totals[k].
    void (*final_pass)(WeightKind kind, const AccumulatorSlice& out, const RunFrames& frames,
                       const MomentPlanes& statistics, const std::uint64_t* membership, std::size_t membership_words,
                       const RejectionThresholds& thresholds, std::uint8_t* codes, std::span<FrameSampleCounts> totals);
};

// The best verified build for this processor, chosen once.
const BatchPassKernels& batch_pass_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const BatchPassKernels* batch_pass_kernels_for(platform::CpuTarget target);

namespace baseline_target {
const BatchPassKernels& pass_kernels();
}
namespace avx2_target {
const BatchPassKernels& pass_kernels();
}
namespace avx512_target {
const BatchPassKernels& pass_kernels();
}

}  // namespace vantu::stacking
