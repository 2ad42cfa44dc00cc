/*
 * Integrates one chunk of a band: each frame's run is copied, peer moments are gathered, samples
 * are screened against them, and the final pass writes to the output slice. The steps hand over
 * through scratch memory, moments first, then membership bits and screened statistics, so their
 * order is fixed. Scratch belongs to the thread, while code planes and frame counts are shared and
 * updated atomically.
 */
#include "stacking/batch/bands/band_kernel.hpp"

#include <algorithm>
#include <stdexcept>

#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/two_bit_codes.hpp"

namespace vantu::stacking {
namespace {

// Kept by each worker between chunks, so the kernels allocate nothing once warm.
struct BandScratch {
    PeerMomentRecords records;
    MomentRecords statistics;
    MomentRecords untrimmed;
    std::vector<float> runs;
    std::vector<const float*> samples;
    std::vector<std::uint64_t> membership;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint64_t> code_words;
    std::vector<FrameSampleCounts> counts;

    // Grows but does not shrink, so values of an earlier, larger chunk remain; each use has to
    // clear or overwrite the part it reads.
    template <class T>
    static void fit(std::vector<T>& values, std::size_t count) {
        if (values.size() < count) values.resize(count);
    }
};

}  // namespace

void integrate_band_chunk(const BandKernelContext& context, const BandBuffers& band,
                          std::size_t band_offset, std::size_t chunk_start, const AccumulatorSlice& out) {
    // A cancelled chunk returns without a sign to the caller, leaving `out`, the code planes and
    // the counts as they were.
    if (context.cancel != nullptr && context.cancel->should_stop()) return;
    thread_local BandScratch scratch;
    const BatchPassKernels& kernels = batch_pass_kernels();
    const WeightKind kind = context.weights.kind;
    const std::size_t length = out.length;
    const std::size_t frames = band.size();
    // One bit per position in whole words: a length of 100 takes 2 words per frame.
    const std::size_t words_per_frame = (length + 63) / 64;
    scratch.records.reset(length);
    scratch.statistics.reset(length);
    BandScratch::fit(scratch.membership, frames * words_per_frame);
    BandScratch::fit(scratch.samples, frames);
    const PeerMomentPlanes records = scratch.records.planes();
    const MomentPlanes statistics = scratch.statistics.planes();
    // Every frame's run copied side by side: the passes take all frames of a position at
    // once, which in the band buffers (a frame apart) would crowd a few cache sets. The odd
    // line of padding spreads the runs over the sets.
    const std::size_t stride = (length + 15) / 16 * 16 + 16;
    // Grown before the loop takes pointers into it, since a resize could move the runs. A length
    // of 100 gives a stride of 112 + 16 = 128 floats.
    BandScratch::fit(scratch.runs, frames * stride);
    for (std::size_t f = 0; f < frames; ++f) {
        float* copy = scratch.runs.data() + f * stride;
        std::copy_n(band[f].data() + chunk_start, length, copy);
        scratch.samples[f] = copy;
    }
    const RunFrames run{std::span(scratch.samples).first(frames), context.weights.frames};

    kernels.accumulate_peer_moments(kind, records, run, length);
    // Every frame is in this one call, so where screening keeps every finite sample the
    // screened statistics are these.
    scratch.untrimmed.copy(records.moments, length);
    const MomentPlanes untrimmed = scratch.untrimmed.planes();
    kernels.estimate_sample_bounds(kind, records, length, context.thresholds.max_square_expectation);

    // Needed because the scratch still holds the bits of the previous chunk.
    std::fill_n(scratch.membership.begin(), frames * words_per_frame, 0);
    kernels.screen_against_peers(kind, statistics, records, &untrimmed, run, length, context.thresholds,
                                 scratch.membership.data(), words_per_frame);

    const bool coded = !context.code_planes.empty();
    const std::size_t first_sample = band_offset + chunk_start;
    // A word holds 32 codes of two bits. A chunk of 50 samples starting at sample 100 begins at
    // code 4 of word 3 and touches (50 + 4 + 31) / 32 = 2 words.
    const std::size_t first_code = first_sample % 32;
    const std::size_t code_words = (length + first_code + 31) / 32;
    if (coded) {
        BandScratch::fit(scratch.codes, frames * length);
        BandScratch::fit(scratch.code_words, code_words);
    }
    scratch.counts.assign(frames, FrameSampleCounts{});
    kernels.final_pass(kind, out, run, statistics, scratch.membership.data(), words_per_frame, context.thresholds,
                       coded ? scratch.codes.data() : nullptr, scratch.counts);
    for (std::size_t f = 0; coded && f < frames; ++f) {
        // The same words serve each frame in turn, so the codes of the frame before must be
        // cleared first.
        std::fill_n(scratch.code_words.begin(), code_words, 0);
        pack_two_bit_codes(scratch.code_words.data(), code_words, first_code, scratch.codes.data() + f * length, length);
        std::vector<std::uint64_t>& plane = context.code_planes[f];
        if (first_sample / 32 + code_words > plane.size()) throw std::logic_error("a code plane is shorter than the image");
        // Chunks that meet inside a word share it, so the bits are or-ed in atomically and the
        // neighbour's stay. Since this can only set bits, the plane must hold zeros for these
        // samples beforehand.
        for (std::size_t k = 0; k < code_words; ++k)
            if (scratch.code_words[k] != 0)
                std::atomic_ref(plane[first_sample / 32 + k]).fetch_or(scratch.code_words[k], std::memory_order_relaxed);
    }
    // Each chunk adds its totals once per frame; relaxed order suffices for sums that no other
    // data here depends on.
    for (std::size_t f = 0; f < frames; ++f) {
        std::atomic_ref(context.frame_counts[f].examined).fetch_add(scratch.counts[f].examined, std::memory_order_relaxed);
        std::atomic_ref(context.frame_counts[f].integrated)
            .fetch_add(scratch.counts[f].integrated, std::memory_order_relaxed);
    }
}

}  // namespace vantu::stacking
