#pragma once

// The kind of image file a path names, told by its file-name extension alone.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantu::image_io {

enum class ImageKind : std::uint8_t { Png, Jpeg, Tiff, Fits, Xisf };

// "xisf" and "xish" in any letter case are Xisf; then, ASCII letters lower-cased, "png",
// "jpg"/"jpeg", "tif"/"tiff", "fit"/"fts"/"fits". No kind for anything else, for a name
// without a "." after its first character, or for "..". The file is never opened.
std::optional<ImageKind> image_kind_from_path(const std::filesystem::path& path);

}  // namespace vantu::image_io
