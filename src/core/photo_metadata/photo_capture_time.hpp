#pragma once

// The capture time of a photograph in UTC: from DateTimeOriginal with its sub-seconds and
// offset, else from the GPS date and time stamps.

#include <optional>
#include <string>

#include "core/photo_metadata/exif_block.hpp"

namespace vantu::core::photo_metadata {

enum class CaptureTimeSource { date_time_original, gps };

struct CaptureTimeTexts {
    std::optional<std::string> date_time_original;
    std::optional<std::string> sub_sec_time_original;
    std::optional<std::string> offset_time_original;
};

struct CaptureTime {
    std::optional<std::string> utc;  // e.g. "2024-05-01T20:13:45.070Z"
    std::optional<CaptureTimeSource> source;
    std::optional<std::string> warning;  // only when no time was found
};

CaptureTime capture_time(const ExifBlock& exif, const CaptureTimeTexts& texts);

}  // namespace vantu::core::photo_metadata
