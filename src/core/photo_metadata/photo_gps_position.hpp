#pragma once

// The GPS position of a photograph: both coordinates or neither.

#include <cstdint>
#include <optional>
#include <string>

#include "core/photo_metadata/exif_block.hpp"

namespace vantu::core::photo_metadata {

// One signed coordinate in degrees from its degrees/minutes/seconds RATIONAL field and its
// one-letter reference field; none when either is missing or out of range.
std::optional<double> gps_coordinate(const ExifBlock& exif, std::uint16_t value_tag,
                                     std::uint16_t ref_tag, char positive_letter,
                                     char negative_letter, double limit);

struct GpsPosition {
    std::optional<double> latitude_deg;   // north positive
    std::optional<double> longitude_deg;  // east positive
    std::optional<std::string> warning;
};

GpsPosition gps_position(const ExifBlock& exif);

}  // namespace vantu::core::photo_metadata
