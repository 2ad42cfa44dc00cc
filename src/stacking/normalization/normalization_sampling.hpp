#pragma once

// The sparse sampling grids normalization fits walk: a lattice over the rectangle whose steps
// along x and along y are odd, so that the columns it takes alternate in parity and so do the
// rows, and every phase of a 2 x 2 colour mosaic is sampled alike. (After demosaicing a colour
// is measured on some phases and interpolated, with less noise, on the others; a grid that kept
// to one phase would measure a frame's dispersion on whichever phase its shift put there.) A
// rectangle of at least N pixels yields at least N samples, a smaller one all its pixels.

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
    std::uint64_t step_x = 1;
    std::uint64_t step_y = 1;
    std::uint64_t columns = 0;  // lattice columns, region.x0 + i * step_x
    std::uint64_t rows = 0;     // lattice rows, region.y0 + j * step_y
    std::uint64_t count = 0;    // columns * rows, sample k at column k % columns of row k / columns

    // Row-major pixel index, on an image `image_width` wide, of sample k.
    std::uint64_t pixel(std::uint64_t k, std::uint64_t image_width) const {
        return (region.y0 + k / columns * step_y) * image_width + region.x0 + k % columns * step_x;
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
