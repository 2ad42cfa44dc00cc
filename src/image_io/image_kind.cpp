#include "image_io/image_kind.hpp"

#include <string>
#include <string_view>

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"

namespace vantu::image_io {
namespace {

// The text after the last "." of the final component; none for ".." and for a name whose
// only "." is its first character.
std::optional<std::string_view> file_extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace

std::optional<ImageKind> image_kind_from_path(const std::filesystem::path& path) {
    // "dir.fits/" names dir.fits, as a final component does everywhere else.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const std::string name = std::filesystem::path(text).filename().native();
    const auto extension = file_extension(name);
    if (!extension || extension->empty() || !base::is_valid_utf8(*extension)) return std::nullopt;
    const std::string lower = base::ascii_lower(*extension);
    if (lower == "xisf" || lower == "xish") return ImageKind::Xisf;
    if (lower == "png") return ImageKind::Png;
    if (lower == "jpg" || lower == "jpeg") return ImageKind::Jpeg;
    if (lower == "tif" || lower == "tiff") return ImageKind::Tiff;
    if (lower == "fit" || lower == "fts" || lower == "fits") return ImageKind::Fits;
    return std::nullopt;
}

}  // namespace vantu::image_io
