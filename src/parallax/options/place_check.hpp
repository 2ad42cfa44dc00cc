#pragma once

// The places a camera is asked to look at must lie on the image.

#include <cstdint>
#include <expected>
#include <string>

#include "parallax/options/parallax_error.hpp"
#include "parallax/options/parallax_options.hpp"

namespace vantu::parallax {

// "(x, y)", each coordinate in its shortest exact form with a fraction or an exponent.
std::string point_text(const ImagePoint& point);

// "{width}x{height}", as the place messages write an image's size.
std::string image_size_text(std::uint64_t width, std::uint64_t height);

// 0 <= x < width and 0 <= y < height; a NaN coordinate is outside.
bool point_inside_image(const ImagePoint& point, std::uint64_t width, std::uint64_t height);

// The focus first, then each point stop in order; the first place outside is the message.
std::expected<void, ParallaxError> check_places_inside_image(const FilmOptions& film, std::uint64_t width,
                                                             std::uint64_t height);

}  // namespace vantu::parallax
