#pragma once

// The rule that a caller's map (a dust map, a plane mask) has the image's shape, at any
// resolution.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::parallax {

// "the image is empty", or "the {what} is {}×{}, not the shape of the {}×{} image" when the
// aspect ratios differ by more than 1 %; none when the map fits.
std::optional<std::string> map_shape_refusal(std::string_view what, std::size_t map_width, std::size_t map_height,
                                             std::size_t width, std::size_t height);

}  // namespace vantu::parallax
