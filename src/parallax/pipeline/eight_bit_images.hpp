#pragma once

// Whether a display image holds only 8-bit values: a bright star's core then flattens, and
// smooth nebula bands step as the camera nears them.

#include <optional>
#include <span>
#include <string>

namespace vantu::parallax {

// Every sample at 0, k, 2k, ... (k = max(1, count / 100000)) lies within 0.001 of a multiple
// of 1/255; an image without samples counts.
bool looks_8bit(std::span<const float> samples);

// The warning naming the 8-bit images among the two, or none when neither is.
std::optional<std::string> eight_bit_warning(bool starless_8bit, bool stars_8bit);

}  // namespace vantu::parallax
