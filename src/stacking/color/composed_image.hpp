#pragma once

// The result of a composition, and the chunked fill of its pixels on the pool.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "base/buffer.hpp"
#include "platform/memory/streaming_copy.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/color/composition_crop.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct ComposedImage {
    CropPlan plan;
    base::Buffer<float> rgb;  // region width x region height, red, green, blue interleaved
    bool display_referred;    // set for Foraxx results, otherwise the options' value
};

// Wraps three samples per region pixel into the result; a region a StackImage could not hold
// is its invalid-image error.
std::expected<ComposedImage, StackError> build_composed_image(CropPlan plan, base::Buffer<float> rgb,
                                                              bool display_referred);

// Three unset samples per region pixel, for a fill that writes every one of them.
base::Buffer<float> composition_output(const CropPlan& plan);

// Calls run(first grid index, pixel count, output) for runs of region pixels that are
// contiguous on the grid, chunk by chunk on the pool, and puts each run's output (three
// samples a pixel) in its place in `rgb`. Each run writes only its own pixels, so the result
// does not depend on how the region is split.
template <class Run>
void fill_region_pixels(const CropPlan& plan, std::span<float> rgb, Run run) {
    constexpr std::size_t chunk_pixels = 8192;
    // A run is written a slice at a time to a block in the cache, then streamed to the result,
    // which is not read again in this pass.
    constexpr std::size_t slice_pixels = 512;
    platform::parallel_for(plan.pixel_count(), chunk_pixels, [&](std::size_t begin, std::size_t end) {
        alignas(64) float slice[3 * slice_pixels];
        plan.for_each_run(begin, end, [&](std::uint64_t first, std::uint64_t count, std::uint64_t pixel) {
            for (std::uint64_t done = 0; done < count; done += slice_pixels) {
                const std::uint64_t pixels = std::min<std::uint64_t>(slice_pixels, count - done);
                run(first + done, pixels, slice);
                platform::copy_floats_streaming(rgb.data() + (pixel + done) * 3, slice, 3 * pixels);
            }
        });
    });
}

}  // namespace vantu::stacking
