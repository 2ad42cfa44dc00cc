/*
 * Blends one colour into an RGB frame through a coverage mask that may hang over the frame's
 * edges. The loops run in frame coordinates over the overlap, and the mask's origin is subtracted
 * to find each sample.
 */
#include "draw/mask_painting.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantu::draw {

void paint_mask(const CoverageMask& mask, RgbFrame& frame, Colour colour, float opacity) {
    // Only the rows and columns of the mask that lie on the frame.
    const std::int64_t first_x = std::max<std::int64_t>(mask.x0, 0);
    // With x0 = -3, a mask 10 wide and a frame 8 wide, px runs from 0 to 6 and starts at sample 3.
    // Without overlap the range is empty.
    const std::int64_t last_x = std::min<std::int64_t>(mask.x0 + mask.width, frame.width);
    const std::int64_t first_y = std::max<std::int64_t>(mask.y0, 0);
    const std::int64_t last_y = std::min<std::int64_t>(mask.y0 + mask.height, frame.height);
    for (std::int64_t py = first_y; py < last_y; ++py) {
        const float* samples = &mask.samples[static_cast<std::size_t>(py - mask.y0) * mask.width];
        std::uint8_t* row = &frame.pixels[static_cast<std::size_t>(py) * frame.row_bytes()];
        for (std::int64_t px = first_x; px < last_x; ++px) {
            const float value = samples[px - mask.x0];
            // Written as a negation so that a not-a-number sample is skipped too.
            if (!(value > 0.0f)) continue;
            const float alpha = value * opacity;
            std::uint8_t* pixel = row + static_cast<std::size_t>(px) * 3;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // Coverage 0.5 at opacity 0.5 gives alpha 0.25, so 255 over 100 becomes 63.75 + 75
                // = 138.75, stored as 139.
                const float blended =
                    std::round(alpha * static_cast<float>(colour[channel]) + (1.0f - alpha) * static_cast<float>(pixel[channel]));
                // fmax/fmin also settle a not-a-number blend.
                pixel[channel] = static_cast<std::uint8_t>(std::fmin(std::fmax(blended, 0.0f), 255.0f));
            }
        }
    }
}

}  // namespace vantu::draw
