#include "image_io/exif_orientation.hpp"

#include <cstdint>
#include <cstring>

namespace vantu::image_io {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kLongType = 4;

class TiffBytes {
public:
    TiffBytes(std::span<const std::byte> bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

    std::optional<std::uint32_t> u16(std::size_t at) const { return load(at, 2); }
    std::optional<std::uint32_t> u32(std::size_t at) const { return load(at, 4); }

private:
    std::optional<std::uint32_t> load(std::size_t at, std::size_t width) const {
        if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<std::uint32_t>(bytes_[at + (big_endian_ ? i : width - 1 - i)]);
            value = value << 8 | byte;
        }
        return value;
    }

    std::span<const std::byte> bytes_;
    bool big_endian_;
};

}  // namespace

std::optional<int> exif_orientation(std::span<const std::byte> exif) {
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    if (exif.size() < 8) return std::nullopt;
    bool big_endian;
    if (std::memcmp(exif.data(), "II*\0", 4) == 0)
        big_endian = false;
    else if (std::memcmp(exif.data(), "MM\0*", 4) == 0)
        big_endian = true;
    else
        return std::nullopt;
    const TiffBytes tiff(exif, big_endian);
    const auto ifd = tiff.u32(4);
    const auto entries = ifd ? tiff.u16(*ifd) : std::nullopt;
    if (!entries) return std::nullopt;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        const std::size_t entry = std::size_t{*ifd} + 2 + 12 * std::size_t{i};
        const auto tag = tiff.u16(entry);
        const auto type = tiff.u16(entry + 2);
        if (!tag || !type) return std::nullopt;
        if (*tag != kOrientationTag) continue;
        std::optional<std::uint32_t> value;
        if (*type == kShortType) value = tiff.u16(entry + 8);
        if (*type == kLongType) value = tiff.u32(entry + 8);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return static_cast<int>(*value);
    }
    return std::nullopt;
}

}  // namespace vantu::image_io
