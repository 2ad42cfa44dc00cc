#include "imgproc/otsu_threshold.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "imgproc/u8_kernels.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::imgproc {
namespace {

using Histogram = std::array<std::uint64_t, 256>;

constexpr std::size_t chunk_samples = std::size_t{1} << 20;

// Four interleaved tables, so runs of equal samples do not serialise on one counter.
void count_into(const std::uint8_t* samples, std::size_t length, Histogram& histogram) {
    std::uint64_t tables[4][256] = {};
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        ++tables[0][samples[i]];
        ++tables[1][samples[i + 1]];
        ++tables[2][samples[i + 2]];
        ++tables[3][samples[i + 3]];
    }
    for (; i < length; ++i) ++tables[0][samples[i]];
    for (std::size_t level = 0; level < 256; ++level)
        histogram[level] += tables[0][level] + tables[1][level] + tables[2][level] + tables[3][level];
}

// 64-bit counters: no image is too large for them. Chunks are counted on the pool and added
// up afterwards; integer sums do not depend on the split.
Histogram grey_level_histogram(std::span<const std::uint8_t> samples) {
    const std::size_t chunks = (samples.size() + chunk_samples - 1) / chunk_samples;
    std::vector<Histogram> partial(chunks, Histogram{});
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            const std::size_t offset = c * chunk_samples;
            count_into(samples.data() + offset, std::min(chunk_samples, samples.size() - offset), partial[c]);
        }
    });
    Histogram total{};
    for (const Histogram& part : partial)
        for (std::size_t level = 0; level < 256; ++level) total[level] += part[level];
    return total;
}

}  // namespace

std::uint8_t compute_otsu_threshold(std::span<const std::uint8_t> samples) {
    const Histogram histogram = grey_level_histogram(samples);
    const double scale = 1.0 / static_cast<double>(samples.size());
    double mu = -0.0;
    for (std::size_t i = 0; i < 256; ++i)
        mu += (static_cast<double>(histogram[i]) * static_cast<double>(i)) * scale;

    constexpr double epsilon = 1.1920928955078125e-07;  // 2^-23
    double q1 = 0.0, mu1 = 0.0, best = 0.0;
    std::uint8_t threshold = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        const double p = static_cast<double>(histogram[i]) * scale;
        mu1 = mu1 * q1;
        q1 = q1 + p;
        const double q2 = 1.0 - q1;
        // Comparisons with a NaN (no samples) fail, so nothing qualifies then.
        if (std::min(q1, q2) < epsilon || std::max(q1, q2) > 1.0 - epsilon) continue;
        mu1 = (mu1 + p * static_cast<double>(i)) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = ((q2 * q1) * (mu1 - mu2)) * (mu1 - mu2);
        if (sigma > best) {
            best = sigma;
            threshold = static_cast<std::uint8_t>(i);
        }
    }
    return threshold;
}

std::vector<std::uint8_t> binarize_above(std::span<const std::uint8_t> samples, std::uint8_t threshold) {
    auto output = platform::zeroed_large_vector<std::uint8_t>(samples.size());
    const U8Kernels& kernels = u8_kernels();
    const std::size_t chunks = (samples.size() + chunk_samples - 1) / chunk_samples;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            const std::size_t offset = c * chunk_samples;
            kernels.binarize_above(samples.data() + offset, output.data() + offset,
                                   std::min(chunk_samples, samples.size() - offset), threshold);
        }
    });
    return output;
}

}  // namespace vantu::imgproc
