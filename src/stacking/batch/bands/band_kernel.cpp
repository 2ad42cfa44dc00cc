#include "stacking/batch/bands/band_kernel.hpp"

#include <stdexcept>

#include "stacking/batch/batch_passes.hpp"
#include "stacking/batch/leave_one_out.hpp"
#include "stacking/batch/two_bit_codes.hpp"

namespace vantu::stacking {
namespace {

// Kept by each worker between chunks, so the kernels allocate nothing once warm.
struct BandScratch {
    std::vector<PeerMoments> records;
    std::vector<PassStatistics> statistics;
    std::vector<std::uint64_t> membership;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint64_t> code_words;
    std::vector<FrameSampleCounts> counts;

    template <class T>
    static void fit(std::vector<T>& values, std::size_t count) {
        if (values.size() < count) values.resize(count);
    }
};

template <WeightKind kind>
void run_chunk(const BandKernelContext& context, const std::vector<std::vector<float>>& band, std::size_t band_offset,
               std::size_t chunk_start, const AccumulatorSlice& out) {
    thread_local BandScratch scratch;
    const std::size_t length = out.length;
    const std::size_t frames = band.size();
    const std::size_t words_per_frame = (length + 63) / 64;
    BandScratch::fit(scratch.records, length);
    BandScratch::fit(scratch.statistics, length);
    BandScratch::fit(scratch.membership, frames * words_per_frame);
    BandScratch::fit(scratch.counts, frames);
    const std::span<PeerMoments> records(scratch.records.data(), length);
    const std::span<PassStatistics> statistics(scratch.statistics.data(), length);

    std::fill(records.begin(), records.end(), PeerMoments{});
    for (std::size_t f = 0; f < frames; ++f)
        accumulate_peer_moments<kind>(records, band[f].data() + chunk_start, context.weights.frames[f]);
    for (PeerMoments& record : records) estimate_sample_bounds(record, context.thresholds.max_square_expectation);

    std::fill(statistics.begin(), statistics.end(), PassStatistics{});
    std::fill_n(scratch.membership.begin(), frames * words_per_frame, 0);
    for (std::size_t f = 0; f < frames; ++f)
        screen_against_peers<kind>(statistics, records, band[f].data() + chunk_start, context.weights.frames[f],
                                   context.thresholds, scratch.membership.data() + f * words_per_frame);

    const bool coded = !context.code_planes.empty();
    const std::size_t first_sample = band_offset + chunk_start;
    const std::size_t first_code = first_sample % 32;
    const std::size_t code_words = (length + first_code + 31) / 32;
    if (coded) {
        BandScratch::fit(scratch.codes, length);
        BandScratch::fit(scratch.code_words, code_words);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        scratch.counts[f] = final_pass<kind>(out, band[f].data() + chunk_start, context.weights.frames[f], statistics,
                                             scratch.membership.data() + f * words_per_frame, context.thresholds,
                                             coded ? scratch.codes.data() : nullptr, {});
        if (!coded) continue;
        std::fill_n(scratch.code_words.begin(), code_words, 0);
        pack_two_bit_codes(scratch.code_words.data(), code_words, first_code, scratch.codes.data(), length);
        std::vector<std::uint64_t>& plane = context.code_planes[f];
        if (first_sample / 32 + code_words > plane.size()) throw std::logic_error("a code plane is shorter than the image");
        for (std::size_t k = 0; k < code_words; ++k)
            if (scratch.code_words[k] != 0)
                std::atomic_ref(plane[first_sample / 32 + k]).fetch_or(scratch.code_words[k], std::memory_order_relaxed);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        std::atomic_ref(context.frame_counts[f].examined).fetch_add(scratch.counts[f].examined, std::memory_order_relaxed);
        std::atomic_ref(context.frame_counts[f].integrated)
            .fetch_add(scratch.counts[f].integrated, std::memory_order_relaxed);
    }
}

}  // namespace

void integrate_band_chunk(const BandKernelContext& context, const std::vector<std::vector<float>>& band,
                          std::size_t band_offset, std::size_t chunk_start, const AccumulatorSlice& out) {
    if (context.cancel != nullptr && context.cancel->should_stop()) return;
    switch (context.weights.kind) {
        case WeightKind::unit: return run_chunk<WeightKind::unit>(context, band, band_offset, chunk_start, out);
        case WeightKind::scalar: return run_chunk<WeightKind::scalar>(context, band, band_offset, chunk_start, out);
        case WeightKind::colour: return run_chunk<WeightKind::colour>(context, band, band_offset, chunk_start, out);
    }
}

}  // namespace vantu::stacking
