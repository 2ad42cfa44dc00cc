/*
 * Integrates a batch by going through all frames three times, holding one frame at a time. The
 * first pass gathers moments per sample, from which bounds are estimated; the second screens each
 * frame against them, leaving new statistics and a membership bitmap per frame; the third uses
 * both to fill the accumulators and, with a sink, the outcome codes. Each pass needs the previous
 * one finished for every frame. Since frames are read again for the later passes, a fingerprint
 * from the first pass reveals samples that changed in between.
 */
#include "stacking/batch/batch_chunks.hpp"

#include <string>

#include "platform/threads/thread_pool.hpp"
#include "platform/memory/thread_scratch.hpp"
#include "stacking/batch/frame_sample_hash.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/rejection_thresholds.hpp"
#include "stacking/batch/two_bit_codes.hpp"

namespace vantu::stacking {
namespace {

// A multiple of 64, and so is the 3072 of the colour kind. A chunk thus starts on a whole word of
// the bitmaps (64 samples per word) and of the codes (32 per word), and no two tasks write the
// same word.
constexpr std::size_t chunk_pixels = 1024;

std::expected<base::Buffer<float>, StackError> checked_shape(std::expected<base::Buffer<float>, StackError> frame,
                                                            const BatchShape& shape) {
    if (frame && frame->size() != shape.samples())
        return std::unexpected(StackError::stacking("batch frames must share a valid registered image shape"));
    return frame;
}

// Calls body(begin, end) for the chunks of [0, n) on the pool.
template <class Body>
void for_each_chunk(std::size_t n, std::size_t chunk, Body&& body) {
    // For n = 2500 and chunks of 1024 this gives 3 chunks, the last covering 2048 to 2500.
    const std::size_t chunks = (n + chunk - 1) / chunk;
    platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) body(k * chunk, std::min(n, (k + 1) * chunk));
    });
}

std::expected<BatchIntegration, StackError> run_passes(const BatchStackOptions& options,
                                                       const FrameWeightTable& weights, const BatchShape& shape,
                                                       base::Buffer<float> first_frame, BatchFrameReader& reader,
                                                       FrameCodeSink* sink) {
    const std::size_t frame_count = weights.frames.size();
    const std::size_t n = shape.samples();
    const WeightKind kind = weights.kind;
    // The factor 3 keeps the three channel samples of a pixel in one chunk for the colour kernels.
    const std::size_t chunk = chunk_pixels * (kind == WeightKind::colour ? 3 : 1);
    const RejectionThresholds thresholds = build_rejection_thresholds(frame_count, options);
    const BatchPassKernels& kernels = batch_pass_kernels();

    PeerMomentRecords peer_records(n);
    const PeerMomentPlanes records = peer_records.planes();
    std::vector<std::uint64_t> fingerprints(frame_count);
    for (std::size_t f = 0; f < frame_count; ++f) {
        // The caller has already read frame 0, so the reader is asked for pass 0 from frame 1 on.
        auto frame = f == 0 ? checked_shape(std::move(first_frame), shape) : checked_shape(reader.read_frame(0, f, shape), shape);
        if (!frame) return std::unexpected(std::move(frame.error()));
        fingerprints[f] = frame_fingerprint(*frame);
        for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
            const float* samples = frame->data() + begin;
            const RunFrames run{std::span(&samples, 1), std::span(&weights.frames[f], 1)};
            kernels.accumulate_peer_moments(kind, records.from(begin), run, end - begin);
        });
    }
    // Bounds need the moments of every frame, so this step waits until the loop above is done.
    for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
        kernels.estimate_sample_bounds(kind, records.from(begin), end - begin, thresholds.max_square_expectation);
    });

    MomentRecords screened_records(n);
    const MomentPlanes statistics = screened_records.planes();
    const std::size_t mask_words = (n + 63) / 64;
    std::vector<std::vector<std::uint64_t>> membership(frame_count);
    for (std::size_t f = 0; f < frame_count; ++f) {
        auto frame = reread_frame_for_batch_pass(reader, 1, f, shape, fingerprints[f]);
        if (!frame) return std::unexpected(std::move(frame.error()));
        membership[f].assign(mask_words, 0);
        for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
            const float* samples = frame->data() + begin;
            const RunFrames run{std::span(&samples, 1), std::span(&weights.frames[f], 1)};
            kernels.screen_against_peers(kind, statistics.from(begin), records.from(begin), nullptr, run, end - begin,
                                         thresholds, membership[f].data() + begin / 64, 0);
        });
    }
    // The final pass works from `statistics` and the bitmaps alone. `records` refers to the peer
    // moments and must not be used from here on.
    peer_records = {};

    BatchAccumulators accumulators = new_batch_accumulators(n, kind != WeightKind::unit);
    const AccumulatorSlice whole = slice_batch_accumulators(accumulators, 0, n);
    std::vector<FrameSampleCounts> counts(frame_count);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    // One counter per chunk lets the tasks count without sharing; the frame's total is summed
    // after its parallel part.
    std::vector<FrameSampleCounts> chunk_counts(chunks);
    for (std::size_t f = 0; f < frame_count; ++f) {
        auto frame = reread_frame_for_batch_pass(reader, 2, f, shape, fingerprints[f]);
        if (!frame) return std::unexpected(std::move(frame.error()));
        std::vector<std::uint64_t> code_words(sink != nullptr ? (n + 31) / 32 : 0, 0);
        for_each_chunk(n, chunk, [&](std::size_t begin, std::size_t end) {
            // Codes are first written one byte per sample into a buffer that each pool thread
            // keeps, then packed.
            thread_local platform::ThreadScratch<std::uint8_t> code_scratch;
            std::uint8_t* codes = sink != nullptr ? code_scratch.take(end - begin) : nullptr;
            const float* samples = frame->data() + begin;
            const RunFrames run{std::span(&samples, 1), std::span(&weights.frames[f], 1)};
            // The counters are reused from frame to frame, so the previous frame's values are
            // cleared first.
            chunk_counts[begin / chunk] = {};
            kernels.final_pass(kind, whole.sub(begin, end - begin), run, statistics.from(begin),
                               membership[f].data() + begin / 64, 0, thresholds, codes,
                               std::span(&chunk_counts[begin / chunk], 1));
            // Chunks start on a word, so each owns its code words.
            if (codes != nullptr)
                pack_two_bit_codes(code_words.data() + begin / 32, (end - begin + 31) / 32, 0, codes, end - begin);
        });
        for (const FrameSampleCounts& c : chunk_counts) {
            counts[f].examined += c.examined;
            counts[f].integrated += c.integrated;
        }
        membership[f] = {};
        if (sink != nullptr) {
            auto taken = sink->take_codes(f, SampleOutcomeCodes(std::move(code_words), n));
            if (!taken) return std::unexpected(std::move(taken.error()));
        }
    }
    // Turns a stop seen after the last frame into a cancelled error instead of a finished result.
    if (options.cancel != nullptr && options.cancel->should_stop()) return std::unexpected(StackError::cancelled());
    return finish_batch_accumulators(std::move(accumulators), shape.width, shape.height, shape.channels,
                                     static_cast<std::uint32_t>(frame_count), std::move(counts));
}

}  // namespace

// Mixing in the sample count makes the length part of the fingerprint as well.
std::uint64_t frame_fingerprint(std::span<const float> samples) {
    return hash_frame_samples(samples) ^ static_cast<std::uint64_t>(samples.size());
}

// Bounds, statistics and bitmaps come from the samples of earlier passes, so a frame with other
// values would be judged by moments it did not contribute to. The size is checked first, then the
// fingerprint, and either mismatch is an error.
std::expected<base::Buffer<float>, StackError> reread_frame_for_batch_pass(BatchFrameReader& reader, std::size_t pass,
                                                                          std::size_t frame, const BatchShape& shape,
                                                                          std::uint64_t fingerprint) {
    auto samples = checked_shape(reader.read_frame(pass, frame, shape), shape);
    if (samples && frame_fingerprint(*samples) != fingerprint)
        return std::unexpected(
            StackError::stacking("registered frame " + std::to_string(frame) + " changed between batch passes"));
    return samples;
}

// The frame count is taken from the length of weights.frames, so the table needs one entry per
// frame, in frame order.
std::expected<BatchIntegration, StackError> integrate_batch_chunks(const BatchStackOptions& options,
                                                                   const FrameWeightTable& weights, BatchShape shape,
                                                                   base::Buffer<float> first_frame,
                                                                   BatchFrameReader& reader, FrameCodeSink* codes) {
    return run_passes(options, weights, shape, std::move(first_frame), reader, codes);
}

}  // namespace vantu::stacking
