#pragma once

// The one EXIF field the raster loader needs: the orientation tag (0x0112) of IFD0.

#include <cstddef>
#include <optional>
#include <span>

namespace vantu::image_io {

// `exif` is a TIFF structure ("II*\0" or "MM\0*"), optionally behind the "Exif\0\0" header of
// a JPEG APP1 segment. None when the tag is absent, outside 1 to 8, or the block is malformed.
std::optional<int> exif_orientation(std::span<const std::byte> exif);

}  // namespace vantu::image_io
