#pragma once

// Any supported image file as a float RGB image, for the parallax video's inputs.

#include <expected>
#include <string>

#include "image_io/rgb_float_image.hpp"

namespace vantu::image_io {

struct ImageLoadFailure {
    std::string text;      // what the caller raises: "failed to open {path}: {cause}"
    bool missing = false;  // nothing exists at the path
};

// FITS names go to the FITS reader (1 or 3 planes; U8 and U16 samples scaled to 0..1, others
// through BSCALE, BZERO and BLANK); every other path to the image codecs, turned upright by
// its EXIF orientation. An image source is returned as it is.
std::expected<RgbFloatImage, ImageLoadFailure> load_image_file(ImageSource source);

}  // namespace vantu::image_io
