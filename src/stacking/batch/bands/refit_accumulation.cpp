/*
 * Adds finite samples into per-sample sums and counts, from bands holding all frames or from whole
 * frames. Both ways split the work by sample range, so no two pool tasks of a call write the same
 * element and no locking is needed.
 */
#include "stacking/batch/bands/refit_accumulation.hpp"

#include <stdexcept>

#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/finite_sample.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t refit_chunk = 16384;

// `first` is the grid position of samples[0]. A non-finite sample changes neither the sum nor the
// count, so the two keep describing the same set of samples.
void add_samples(RefitAccumulators& a, std::size_t first, const float* samples, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const float x = samples[j];
        if (!finite_sample(x)) continue;
        a.sum[first + j] += x;
        ++a.count[first + j];
    }
}

}  // namespace

RefitAccumulators new_refit_accumulators(std::size_t samples) {
    return {std::vector<float>(samples, 0.0f), std::vector<std::uint32_t>(samples, 0)};
}

void add_band_to_refit(RefitAccumulators& a, const BandView& band) {
    if (band.first_sample + band.length > a.sum.size()) throw std::logic_error("a band lies outside the refit grid");
    // 40000 samples make 3 chunks, the last 40000 - 32768 = 7232 long.
    const std::size_t chunks = (band.length + refit_chunk - 1) / refit_chunk;
    platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t start = k * refit_chunk;
            const std::size_t count = std::min(refit_chunk, band.length - start);
            // Float sums depend on the order of addition, so the frames of a chunk are added one
            // by one.
            for (std::size_t f = 0; f < band.buffers.size(); ++f)
                add_samples(a, band.first_sample + start, band.buffers[f].data() + start, count);
        }
    });
}

void add_frame_to_refit(RefitAccumulators& a, std::span<const float> frame) {
    if (frame.size() != a.sum.size()) throw std::logic_error("a replayed frame does not cover the refit grid");
    platform::parallel_for(frame.size(), refit_chunk, [&](std::size_t begin, std::size_t end) {
        add_samples(a, begin, frame.data() + begin, end - begin);
    });
}

}  // namespace vantu::stacking
