#pragma once

// Bilinear reads of light at texel coordinates (texel centres at whole numbers); texels outside
// the image count as black, so a layer fades out over the half texel beyond its edge texels.

#include <cstddef>

#include "parallax/light/light_image.hpp"

namespace vantu::parallax {

// `pixels` holds width × height texels, row-major. A coordinate that is not a number counts as 0.
LightPixel sample_light_bilinear(const LightPixel* pixels, std::size_t width, std::size_t height, float x, float y);

inline LightPixel sample_light_bilinear(const LightImage& image, float x, float y) {
    return sample_light_bilinear(image.pixels.data(), image.width, image.height, x, y);
}

}  // namespace vantu::parallax
