/*
 * Cuts an optional six-byte header off the EXIF bytes, has the shared TIFF reader look for the one
 * tag, and accepts the result only as an integer from 1 to 8.
 */
#include "image_io/exif_orientation.hpp"

#include <cstdint>
#include <cstring>

#include "core/photo_metadata/exif_field_rules.hpp"
#include "core/photo_metadata/tiff_ifd_reader.hpp"

namespace vantu::image_io {
namespace {

constexpr core::photo_metadata::ExifTag orientation_tag{core::photo_metadata::ExifGroup::image, 0x0112};

}  // namespace

std::optional<int> exif_orientation(std::span<const std::byte> exif) {
    // Offsets inside a TIFF structure count from its first byte, so the header has to go before
    // the reader sees the data.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    core::photo_metadata::MemoryByteSource source(
        std::span(reinterpret_cast<const std::uint8_t*>(exif.data()), exif.size()));
    const auto block = core::photo_metadata::read_tiff_ifds(source, {0, exif.size()}, std::span(&orientation_tag, 1));
    if (!block) return std::nullopt;
    const auto value = core::photo_metadata::exif_integer_field(*block, orientation_tag.group, orientation_tag.number);
    if (!value || *value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace vantu::image_io
