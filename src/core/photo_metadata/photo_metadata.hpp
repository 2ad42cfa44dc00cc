#pragma once

// The capture data of one photograph that helps a plate solve, read from its EXIF block.
// Reading never fails: what went wrong is listed in `warnings`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/photo_metadata/exif_block.hpp"
#include "core/photo_metadata/exif_byte_source.hpp"
#include "core/photo_metadata/photo_capture_time.hpp"

namespace vantu::core::photo_metadata {

struct PhotoMetadata {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> date_time_original;
    std::optional<std::string> sub_sec_time_original;
    std::optional<std::string> offset_time_original;
    std::optional<std::string> capture_time_utc;
    std::optional<CaptureTimeSource> capture_time_source;
    std::optional<double> exposure_seconds;
    std::optional<double> gps_latitude_deg;
    std::optional<double> gps_longitude_deg;
    std::optional<double> gps_altitude_m;
    std::optional<std::uint32_t> gps_altitude_ref;
    std::optional<double> gps_image_direction_deg;
    std::optional<std::string> gps_image_direction_ref;
    std::optional<double> focal_length_mm;
    std::optional<double> focal_length_35mm;
    std::optional<std::uint32_t> exif_orientation;
    std::vector<std::string> warnings;
};

// The tags PhotoMetadata is built from.
std::span<const ExifTag> photo_metadata_tags();

PhotoMetadata photo_metadata_from_exif(const ExifBlock& exif);

// Reads the EXIF block of `source` (already open).
PhotoMetadata read_exif_metadata(ByteSource& source);

// Opens `path` (file-system bytes), reads its EXIF block and closes it.
PhotoMetadata read_exif_metadata(const std::string& path);

}  // namespace vantu::core::photo_metadata
