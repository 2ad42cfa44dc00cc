#pragma once

// The value rules by which photo metadata takes EXIF fields.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/photo_metadata/exif_block.hpp"

namespace vantu::core::photo_metadata {

// ASCII type, first string, valid UTF-8, NULs then white space trimmed from both ends;
// empty counts as absent.
std::optional<std::string> exif_text_field(const ExifBlock& exif, ExifGroup group,
                                           std::uint16_t tag);

// First value of a field of an integer type (BYTE, SHORT, LONG or their signed kinds),
// RATIONAL or SRATIONAL as a finite float.
std::optional<double> exif_number_field(const ExifBlock& exif, ExifGroup group,
                                        std::uint16_t tag);

// First value of a field of an integer type, signed or not, when it is not negative (a
// writer may store Orientation as SLONG).
std::optional<std::uint32_t> exif_integer_field(const ExifBlock& exif, ExifGroup group,
                                                std::uint16_t tag);

// Each value of a RATIONAL field as numerator / denominator, or none for another type.
std::optional<std::vector<double>> exif_rational_values(const ExifBlock& exif, ExifGroup group,
                                                        std::uint16_t tag);

}  // namespace vantu::core::photo_metadata
