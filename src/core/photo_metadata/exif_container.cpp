/*
 * Recognises a photo container from its leading bytes and finds the EXIF block inside it. The
 * container kind picks the walker: the JPEG, PNG and WebP ones step from header to header and
 * return an offset and length into the source, while HEIF yields the bytes themselves. Errors keep
 * two cases apart: no_block when the structure ends without EXIF, and failed, with a text, when it
 * is broken or cannot be read.
 */
#include "core/photo_metadata/exif_container.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/photo_metadata/heif_exif_item.hpp"

namespace vantu::core::photo_metadata {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// What precedes the TIFF structure in a JPEG APP1 segment.
constexpr std::string_view exif_identifier("Exif\0\0", 6);

// Input too short to hold the text is a mismatch, not an error, so short heads can be probed
// freely.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Each shifted byte is widened first: as a promoted int, a byte of 0x80 or more shifted by 24
// would reach the sign bit.
std::uint32_t load_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool fits(const ByteSource& source, std::uint64_t offset, std::uint64_t length) {
    return offset <= source.size() && length <= source.size() - offset;
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, ExifLocateError> read_array(ByteSource& source,
                                                                        std::uint64_t offset,
                                                                        const char* what) {
    std::array<std::uint8_t, N> bytes;
    // Tested ahead of the read so that a truncated container is reported by the structure that was
    // cut, as in "PNG file ends early".
    if (!fits(source, offset, N))
        return std::unexpected(ExifLocateError::failed(std::string(what) + " ends early"));
    if (auto read = source.read_exact(offset, bytes); !read)
        return std::unexpected(ExifLocateError::failed(read.error()));
    return bytes;
}

// JPEG: markers from offset 2 until APP1 "Exif\0\0"; the scan or the end of the image
// ends the search.
std::expected<ByteWindow, ExifLocateError> locate_in_jpeg(ByteSource& source) {
    // Skips the start marker FF D8, which recognise_container has already matched.
    std::uint64_t position = 2;
    while (true) {
        auto marker_bytes = read_array<2>(source, position, "JPEG file");
        if (!marker_bytes) return std::unexpected(marker_bytes.error());
        if ((*marker_bytes)[0] != 0xFF)
            return std::unexpected(ExifLocateError::failed(
                "JPEG marker expected at offset " + std::to_string(position)));
        const std::uint8_t marker = (*marker_bytes)[1];
        position += 2;
        if (marker == 0xFF) {  // fill byte: the marker code follows
            // Steps back one byte so that the second FF opens the next pair: FF FF E1 at offset 2
            // is read as FF FF, then from offset 3 as FF E1.
            position -= 1;
            continue;
        }
        // After the scan header comes compressed image data, which cannot be walked as segments.
        if (marker == 0xD9 || marker == 0xDA) return std::unexpected(ExifLocateError::no_block());
        // These markers stand alone with no length field, so the next marker follows at once.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) continue;
        auto length_bytes = read_array<2>(source, position, "JPEG segment");
        if (!length_bytes) return std::unexpected(length_bytes.error());
        const std::uint64_t length = std::uint64_t{(*length_bytes)[0]} << 8 | (*length_bytes)[1];
        // The stored length counts its own two bytes; a value below 2 would place the next marker
        // inside the length field.
        if (length < 2 || !fits(source, position, length))
            return std::unexpected(ExifLocateError::failed(
                "JPEG segment at offset " + std::to_string(position - 2) + " runs past the end of the file"));
        // The 8 bytes are the length field and the identifier. With position 20 and length 100 the
        // window starts at 28 and holds 92 bytes. APP1 segments with another identifier, such as
        // XMP, are passed over.
        if (marker == 0xE1 && length >= 8) {
            auto identifier = read_array<6>(source, position + 2, "JPEG APP1 segment");
            if (!identifier) return std::unexpected(identifier.error());
            if (starts_with(*identifier, 0, exif_identifier))
                return ByteWindow{position + 8, length - 8};
        }
        position += length;
    }
}

// PNG: chunks after the signature until eXIf; IEND ends the search.
std::expected<ByteWindow, ExifLocateError> locate_in_png(ByteSource& source) {
    std::uint64_t position = png_signature.size();
    while (true) {
        auto header = read_array<8>(source, position, "PNG file");
        if (!header) return std::unexpected(header.error());
        const std::uint64_t length = load_be32(header->data());
        // The extra 4 bytes are the CRC after the data; the PNG standard caps a chunk length at
        // 2^31 - 1.
        if (length > 0x7FFFFFFF || !fits(source, position + 8, length + 4))
            return std::unexpected(ExifLocateError::failed(
                "PNG chunk at offset " + std::to_string(position) + " runs past the end of the file"));
        if (starts_with(*header, 4, "eXIf")) return ByteWindow{position + 8, length};
        if (starts_with(*header, 4, "IEND")) return std::unexpected(ExifLocateError::no_block());
        // Header, data and CRC: a 13-byte IHDR at offset 8 puts the next chunk at 33.
        position += 8 + length + 4;
    }
}

// The TIFF structure of a WebP EXIF chunk, past the "Exif\0\0" that some writers copy
// from JPEG's APP1 segment before it.
std::expected<ByteWindow, ExifLocateError> webp_exif_window(ByteSource& source, std::uint64_t offset,
                                                            std::uint64_t length) {
    // A chunk shorter than the identifier cannot start with it, and reading six bytes could run
    // past the chunk.
    if (length < exif_identifier.size()) return ByteWindow{offset, length};
    auto start = read_array<exif_identifier.size()>(source, offset, "WebP EXIF chunk");
    if (!start) return std::unexpected(start.error());
    if (!starts_with(*start, 0, exif_identifier)) return ByteWindow{offset, length};
    return ByteWindow{offset + exif_identifier.size(), length - exif_identifier.size()};
}

// WebP: RIFF chunks (padded to even lengths) until EXIF or the end of the RIFF data.
std::expected<ByteWindow, ExifLocateError> locate_in_webp(ByteSource& source) {
    auto riff = read_array<12>(source, 0, "WebP file");
    if (!riff) return std::unexpected(riff.error());
    // The RIFF size leaves out the first 8 bytes, hence the addition, done in 64 bits so that it
    // cannot wrap. The cap at the file size keeps the walk inside a truncated file.
    const std::uint64_t end = std::min<std::uint64_t>(8 + std::uint64_t{load_le32(&(*riff)[4])},
                                                      source.size());
    std::uint64_t position = 12;
    // The first test guards the unsigned subtraction: the padding of an odd last chunk can carry
    // position one past end.
    while (position <= end && end - position >= 8) {
        auto header = read_array<8>(source, position, "WebP chunk");
        if (!header) return std::unexpected(header.error());
        const std::uint64_t length = load_le32(&(*header)[4]);
        if (length > end - position - 8)
            return std::unexpected(ExifLocateError::failed(
                "WebP chunk at offset " + std::to_string(position) + " runs past the end of the file"));
        if (starts_with(*header, 0, "EXIF")) return webp_exif_window(source, position + 8, length);
        // A chunk of 5 bytes at offset 12 takes one pad byte, so the next starts at 26.
        position += 8 + length + (length & 1);
    }
    return std::unexpected(ExifLocateError::no_block());
}

}  // namespace

// The TIFF signatures contain a NUL, so their lengths are given explicitly; built from the bare
// literal, the view would stop at the NUL.
std::optional<PhotoContainer> recognise_container(std::span<const std::uint8_t> head) {
    if (starts_with(head, 0, std::string_view("II*\0", 4)) ||
        starts_with(head, 0, std::string_view("MM\0*", 4)))
        return PhotoContainer::tiff;
    if (starts_with(head, 0, std::string_view("II+\0", 4)) ||
        starts_with(head, 0, std::string_view("MM\0+", 4)))
        return PhotoContainer::big_tiff;
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) return PhotoContainer::jpeg;
    if (head.size() >= png_signature.size() &&
        std::equal(png_signature.begin(), png_signature.end(), head.begin()))
        return PhotoContainer::png;
    if (is_heif_file_type(head)) return PhotoContainer::heif;
    // RIFF also wraps other formats such as WAV, so the form type at offset 8 has to match too.
    if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) return PhotoContainer::webp;
    return std::nullopt;
}

// The container must be the one recognised for this source: the JPEG and PNG walkers start past
// the signature without testing it again.
std::expected<ExifBlockPlace, ExifLocateError> locate_exif_block(ByteSource& source,
                                                                 PhotoContainer container) {
    switch (container) {
        case PhotoContainer::tiff: return ByteWindow{0, source.size()};
        case PhotoContainer::big_tiff:
            return std::unexpected(ExifLocateError::failed("BigTIFF container is not read"));
        case PhotoContainer::jpeg: return locate_in_jpeg(source);
        case PhotoContainer::png: return locate_in_png(source);
        case PhotoContainer::webp: return locate_in_webp(source);
        case PhotoContainer::heif: return read_heif_exif_block(source);
    }
    // Each enumerator returns above; a new one needs its own case, since reaching this point is
    // undefined behaviour.
    std::unreachable();
}

}  // namespace vantu::core::photo_metadata
