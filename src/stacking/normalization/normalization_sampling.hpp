#pragma once

// The sparse sampling grids normalization fits walk: a rectangle of n pixels with a target N
// is sampled every max(1, floor(n / N)) pixels in row-major order, so a region of at least N
// pixels yields between N and 2N - 1 samples and a smaller one all its pixels.

#include <cstdint>
#include <span>
#include <vector>

#include "stacking/resampling/source_position.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// The robust sigma of n samples scatters by about 1.2 / sqrt(n), and the one reference
// estimate is shared by every frame's gain: a million samples keep that shared bias near 0.1 %.
inline constexpr std::uint64_t gain_offset_sample_target = 1000000;
inline constexpr std::uint64_t background_sample_target = 4000;

struct SampledRegion {
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct SamplingGrid {
    SampledRegion region;
    std::uint64_t stride = 1;
    std::uint64_t count = 0;

    // Row-major pixel index, on an image `image_width` wide, of sample k.
    std::uint64_t pixel(std::uint64_t k, std::uint64_t image_width) const {
        const std::uint64_t s = k * stride;
        return (region.y0 + s / region.width) * image_width + region.x0 + s % region.width;
    }
};

SamplingGrid sampling_grid(const SampledRegion& region, std::uint64_t target);

// The reference and frame values of one channel at the grid's positions where both are finite.
struct PairedSamples {
    std::vector<float> reference;
    std::vector<float> frame;
};

PairedSamples usable_sample_pairs(const StackImage& reference, const StackImage& frame, std::uint64_t channel,
                                  const SamplingGrid& grid);

// A frame on the reference grid beside its own samples and the transform that carried them
// there. Resampling averages neighbouring pixels, and so lowers the noise by an amount that
// follows the sub-pixel phase of the transform: dispersions are taken from the frame's own
// samples, levels from the resampled ones.
struct ResampledFrame {
    const StackImage& image;   // on the reference grid
    const StackImage& source;  // as it was before resampling
    ResampleTransform transform;
};

// The usable pairs of the resampled frame, and at each of their positions the source sample
// nearest to where the position falls on the frame's own grid, where that one is finite.
struct GainSamples {
    PairedSamples pairs;
    std::vector<float> source;
};

GainSamples usable_gain_samples(const StackImage& reference, const ResampledFrame& frame, std::uint64_t channel,
                                const SamplingGrid& grid);

// The tile (tx, ty) of a square tiling, clipped to the image.
SampledRegion tile_region(std::uint64_t tx, std::uint64_t ty, std::uint64_t tile_size, std::uint64_t width,
                          std::uint64_t height);

// Number of finite values, counted on the pool.
std::uint64_t count_finite_samples(std::span<const float> samples);

}  // namespace vantu::stacking
