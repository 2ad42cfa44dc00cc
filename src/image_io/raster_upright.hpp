#pragma once

// Decoded pixels to the float RGB image, turned upright by the EXIF orientation in the same
// pass: integer samples scaled to 0..1, float samples unchanged, alpha dropped, grey copied
// to red, green and blue.

#include "image_io/raster_image.hpp"
#include "image_io/rgb_float_image.hpp"

namespace vantu::image_io {

RgbFloatImage upright_rgb_image(const RasterImage& raster);

}  // namespace vantu::image_io
