/*
 * Divides each channel of a flat by its own median, leaving a response around 1. Channels are
 * handled one after another, each sampled first and then divided in parallel chunks.
 */
#include "stacking/calibration_masters/flat_normalization.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t median_sample_target = 200000;
constexpr std::size_t division_chunk_pixels = 16384;

}  // namespace

std::expected<void, StackError> normalize_flat_master(StackImage& flat) {
    const std::size_t channels = flat.channels();
    const std::size_t pixels = flat.width() * flat.height();
    const std::span<float> samples = flat.samples();
    // Rounding the quotient down keeps at least the target number of samples on large images:
    // 24,000,000 pixels give a stride of 120 and 200,000 samples, while 399,999 pixels give a
    // stride of 1 and use them all.
    const std::size_t stride = std::max<std::size_t>(pixels / median_sample_target, 1);
    std::vector<float> kept;
    for (std::size_t c = 0; c < channels; ++c) {
        kept.clear();
        for (std::size_t pixel = 0; pixel < pixels; pixel += stride) {
            const float value = samples[pixel * channels + c];
            // Keeping only positive values also keeps the divisor above zero.
            if (std::isfinite(value) && value > 0) kept.push_back(value);
        }
        // Channels before the failing one have already been divided, so after an error the flat is
        // only partly normalized.
        if (kept.empty())
            return std::unexpected(
                StackError::calibration("flat master channel " + std::to_string(c) + " has no positive finite response"));
        const float median = base::median(kept);
        // Rounded up, so a short final chunk is counted; `last` then stops it at the image's end.
        const std::size_t chunks = (pixels + division_chunk_pixels - 1) / division_chunk_pixels;
        platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
            const std::size_t last = std::min(end * division_chunk_pixels, pixels);
            for (std::size_t pixel = begin * division_chunk_pixels; pixel < last; ++pixel)
                samples[pixel * channels + c] /= median;
        });
    }
    return {};
}

}  // namespace vantu::stacking
