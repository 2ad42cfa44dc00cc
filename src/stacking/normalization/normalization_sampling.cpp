#include "stacking/normalization/normalization_sampling.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {

namespace {

std::uint64_t lines_along(std::uint64_t length, std::uint64_t step) { return (length + step - 1) / step; }

// The odd step nearest below `step` (at least 1) that leaves a side of `length` pixels at least
// two lines where it has two pixels.
std::uint64_t odd_step(std::uint64_t step, std::uint64_t length) {
    step = std::clamp<std::uint64_t>(step, 1, std::max<std::uint64_t>(length, 2) - 1);
    return step % 2 == 0 ? step - 1 : step;
}

std::uint64_t floor_sqrt(std::uint64_t value) {
    auto root = std::uint64_t(std::sqrt(double(value)));
    while (root * root > value) --root;
    while ((root + 1) * (root + 1) <= value) ++root;
    return root;
}

}  // namespace

SamplingGrid sampling_grid(const SampledRegion& region, std::uint64_t target) {
    // The shorter side takes the square lattice's step, and the longer one the step that brings
    // the count up to the target, so that narrow regions are sampled across their whole width.
    const bool wide = region.width >= region.height;
    const std::uint64_t shorter = wide ? region.height : region.width, longer = wide ? region.width : region.height;
    const std::uint64_t across = odd_step(floor_sqrt(shorter * longer / target), shorter);
    const std::uint64_t across_lines = lines_along(shorter, across);
    const std::uint64_t along = odd_step(longer * across_lines / target, longer);
    SamplingGrid grid{.region = region, .step_x = wide ? along : across, .step_y = wide ? across : along};
    grid.columns = lines_along(region.width, grid.step_x);
    grid.rows = lines_along(region.height, grid.step_y);
    grid.count = grid.columns * grid.rows;
    return grid;
}

namespace {

// Calls visit(x, y, reference value, frame value) at each grid position of samples first … last - 1
// where both are finite.
template <class Visit>
void for_usable_pairs(const StackImage& reference, const StackImage& frame, std::uint64_t channel,
                      const SamplingGrid& grid, std::uint64_t first, std::uint64_t last, Visit&& visit) {
    if (first >= last) return;
    const std::uint64_t channels = reference.channels(), width = reference.width();
    const SampledRegion& region = grid.region;
    const std::span<const float> r = reference.samples(), f = frame.samples();
    std::uint64_t column = first % grid.columns, row = first / grid.columns;
    for (std::uint64_t k = first; k < last; ++k) {
        const std::uint64_t x = region.x0 + column * grid.step_x, y = region.y0 + row * grid.step_y;
        const std::uint64_t at = (y * width + x) * channels + channel;
        if (std::isfinite(r[at]) && std::isfinite(f[at])) visit(x, y, r[at], f[at]);
        if (++column == grid.columns) {
            column = 0;
            ++row;
        }
    }
}

void reserve(PairedSamples& pairs, std::uint64_t count) {
    pairs.reference.reserve(count);
    pairs.frame.reserve(count);
}

}  // namespace

PairedSamples usable_sample_pairs(const StackImage& reference, const StackImage& frame, std::uint64_t channel,
                                  const SamplingGrid& grid) {
    PairedSamples pairs;
    reserve(pairs, grid.count);
    for_usable_pairs(reference, frame, channel, grid, 0, grid.count, [&](std::uint64_t, std::uint64_t, float r, float f) {
        pairs.reference.push_back(r);
        pairs.frame.push_back(f);
    });
    return pairs;
}

GainSamples usable_gain_samples(const StackImage& reference, const ResampledFrame& frame, std::uint64_t channel,
                                const SamplingGrid& grid) {
    const std::span<const float> own = frame.source.samples();
    const std::uint64_t width = frame.source.width(), height = frame.source.height();
    const std::uint64_t channels = frame.source.channels();
    // Runs of the grid are gathered on the pool and joined in grid order.
    constexpr std::uint64_t run = 1 << 16;
    const std::vector<GainSamples> runs = platform::parallel_map<GainSamples>(
        (grid.count + run - 1) / run, 1, [&](std::uint64_t index) {
            const std::uint64_t first = index * run, last = std::min(grid.count, first + run);
            GainSamples samples;
            reserve(samples.pairs, last - first);
            samples.source.reserve(last - first);
            with_source_position(frame.transform, [&](const auto& to_source) {
                for_usable_pairs(reference, frame.image, channel, grid, first, last,
                                 [&](std::uint64_t x, std::uint64_t y, float r, float f) {
                                     samples.pairs.reference.push_back(r);
                                     samples.pairs.frame.push_back(f);
                                     const auto pixel =
                                         nearest_source_pixel(to_source, double(x), double(y), width, height);
                                     if (!pixel) return;
                                     const float value = own[*pixel * channels + channel];
                                     if (std::isfinite(value)) samples.source.push_back(value);
                                 });
            });
            return samples;
        });
    GainSamples joined;
    reserve(joined.pairs, grid.count);
    joined.source.reserve(grid.count);
    for (const GainSamples& part : runs) {
        joined.pairs.reference.insert(joined.pairs.reference.end(), part.pairs.reference.begin(),
                                      part.pairs.reference.end());
        joined.pairs.frame.insert(joined.pairs.frame.end(), part.pairs.frame.begin(), part.pairs.frame.end());
        joined.source.insert(joined.source.end(), part.source.begin(), part.source.end());
    }
    return joined;
}

SampledRegion tile_region(std::uint64_t tx, std::uint64_t ty, std::uint64_t tile_size, std::uint64_t width,
                          std::uint64_t height) {
    const std::uint64_t x0 = tx * tile_size, y0 = ty * tile_size;
    return {x0, y0, std::min(tile_size, width - x0), std::min(tile_size, height - y0)};
}

std::uint64_t count_finite_samples(std::span<const float> samples) {
    std::atomic<std::uint64_t> total = 0;
    platform::parallel_for(samples.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
        std::uint64_t finite = 0;
        for (std::size_t i = begin; i < end; ++i) finite += std::isfinite(samples[i]) ? 1 : 0;
        total.fetch_add(finite, std::memory_order_relaxed);
    });
    return total.load();
}

}  // namespace vantu::stacking
