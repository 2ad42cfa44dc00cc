#pragma once

// The fields of one parsed EXIF block: the wanted tags of the primary image's directories
// (image directory, Exif and GPS sub-directories) with their decoded values, and the
// non-fatal errors met while parsing, in the order met.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantu::core::photo_metadata {

enum class ExifGroup : std::uint8_t { image, exif, gps };

// Field types of the TIFF structure, by their stored numbers.
enum class TiffType : std::uint16_t {
    byte = 1,
    ascii = 2,
    short_ = 3,
    long_ = 4,
    rational = 5,
    sbyte = 6,
    undefined = 7,
    sshort = 8,
    slong = 9,
    srational = 10,
    float_ = 11,
    double_ = 12,
    ifd = 13,
};

struct ExifTag {
    ExifGroup group;
    std::uint16_t number;
};

using UnsignedRational = std::array<std::uint32_t, 2>;  // numerator, denominator
using SignedRational = std::array<std::int32_t, 2>;

// ASCII: the strings without their NUL terminators; BYTE, SHORT, LONG: unsigned values;
// SBYTE, SSHORT, SLONG: signed values; RATIONAL and SRATIONAL: pairs. Other types keep no
// values (the field is only present).
using ExifValues = std::variant<std::monostate, std::vector<std::string>,
                                std::vector<std::uint32_t>, std::vector<std::int32_t>,
                                std::vector<UnsignedRational>, std::vector<SignedRational>>;

struct ExifField {
    ExifTag tag;
    std::uint16_t type;  // the stored type number, possibly one TiffType does not name
    ExifValues values;
};

struct ExifBlock {
    std::vector<ExifField> fields;
    std::vector<std::string> errors;

    const ExifField* find(ExifGroup group, std::uint16_t number) const {
        for (const ExifField& field : fields)
            if (field.tag.group == group && field.tag.number == number) return &field;
        return nullptr;
    }
};

}  // namespace vantu::core::photo_metadata
