/*
 * Holds the start and the end of a drizzle: the options and sizes are checked, two equally large
 * sum buffers are allocated, and after the frames have been added the flux is divided by the
 * weight. The two buffers share one index, so sample k of one always belongs to sample k of the
 * other. Finishing consumes the accumulator, whose buffers become the two images.
 */
#include "stacking/drizzle/drizzle_accumulator.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/checked.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {

std::expected<void, StackError> check_drizzle_options(const DrizzleOptions& options) {
    if (options.scale < 1 || options.scale > 4)
        return std::unexpected(StackError::stacking("drizzle scale must be 1 to 4"));
    // An absent shrink passes. NaN and infinity are refused along with values outside the range.
    if (options.drop_shrink && !(std::isfinite(*options.drop_shrink) && *options.drop_shrink > 0.0f &&
                                 *options.drop_shrink <= 1.0f))
        return std::unexpected(StackError::stacking("drizzle drop shrink must be greater than 0 and at most 1"));
    return {};
}

std::expected<DrizzleAccumulator, StackError> new_drizzle_accumulator(std::uint64_t width, std::uint64_t height,
                                                                      std::uint64_t channels,
                                                                      const DrizzleOptions& options) {
    if (auto checked = check_drizzle_options(options); !checked) return std::unexpected(std::move(checked.error()));
    if (channels != 1 && channels != 3)
        return std::unexpected(StackError::stacking("a drizzle needs one or three channels"));
    // An output side that itself overflows is the same overflow of the output size.
    const auto output_width = base::checked_mul(width, options.scale);
    const auto output_height = base::checked_mul(height, options.scale);
    // Either side may be empty after an overflow, so both are tested before they are dereferenced.
    // For 6000 × 4000 pixels, scale 4 and 3 channels this is 1,152,000,000 samples in each buffer.
    const auto samples = output_width && output_height
                             ? base::checked_mul(*output_width, *output_height, channels)
                             : std::nullopt;
    if (!samples) return std::unexpected(StackError::stacking("drizzle output dimensions overflow"));
    DrizzleAccumulator accumulator;
    // Filled on the pool: the sums of a large output are hundreds of megabytes.
    accumulator.flux = base::filled_buffer(*samples, 0.0f);
    accumulator.weight = base::filled_buffer(*samples, 0.0f);
    accumulator.width = width;
    accumulator.height = height;
    accumulator.channels = channels;
    accumulator.output_width = *output_width;
    accumulator.output_height = *output_height;
    // Stays absent when not given, because the default depends on the frame and is chosen in
    // prepare_drizzle_frame.
    accumulator.drop_shrink = options.drop_shrink;
    accumulator.scale = options.scale;
    return accumulator;
}

std::expected<DrizzleImages, StackError> weighted_sums_to_image(DrizzleAccumulator&& accumulator) {
    // The image takes the place of the flux sums it is made of.
    base::Buffer<float> image = std::move(accumulator.flux);
    const base::Buffer<float>& sums = accumulator.weight;
    // Each sample needs only its own two sums, so blocks can run in any order. Flux 6 with weight
    // 2 becomes 3; a pixel no drop reached has weight 0 and becomes NaN instead of a division by
    // zero.
    platform::parallel_for(image.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            image[k] = sums[k] > 0.0f ? image[k] / sums[k] : std::numeric_limits<float>::quiet_NaN();
    });
    auto drizzled = new_stack_image(accumulator.output_width, accumulator.output_height, accumulator.channels,
                                    std::move(image));
    if (!drizzled) return std::unexpected(drizzled.error());
    // The weights may be moved only now, since the division above reads them through `sums`.
    auto weight = new_stack_image(accumulator.output_width, accumulator.output_height, accumulator.channels,
                                  std::move(accumulator.weight));
    if (!weight) return std::unexpected(weight.error());
    return DrizzleImages{std::move(*drizzled), std::move(*weight), accumulator.scale};
}

}  // namespace vantu::stacking
