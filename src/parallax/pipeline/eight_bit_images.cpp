/*
 * Tests a thinned set of samples against the 8-bit grid and words one warning from the answers for
 * the two images.
 */
#include "parallax/pipeline/eight_bit_images.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::parallax {

bool looks_8bit(std::span<const float> samples) {
    // 6,000,000 samples give a stride of 60; the floor of 1 keeps the loop advancing on small
    // images.
    const std::size_t stride = std::max<std::size_t>(1, samples.size() / 100000);
    for (std::size_t i = 0; i < samples.size(); i += stride) {
        const float scaled = 255.0f * samples[i];
        // A sample of 0.5 scales to 127.5, half a step off the grid, and settles the answer. The
        // negated test also rejects NaN.
        if (!(std::fabs(scaled - std::round(scaled)) < 0.001f)) return false;
    }
    return true;
}

std::optional<std::string> eight_bit_warning(bool starless_8bit, bool stars_8bit) {
    if (!starless_8bit && !stars_8bit) return std::nullopt;
    const bool both = starless_8bit && stars_8bit;
    const std::string names = both ? "starless and stars" : starless_8bit ? "starless" : "stars";
    return "the " + names + " image" + (both ? "s have" : " has") +
           " only 8 bits a channel: a bright star's core flattens, which can misplace it and lose its distance, and "
           "smooth nebula bands as the camera nears it; split and export at 16 bits (TIFF or PNG) for the best video";
}

}  // namespace vantu::parallax
