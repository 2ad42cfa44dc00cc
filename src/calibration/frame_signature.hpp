#pragma once

// What a frame was shot with, as far as calibration matching cares; every field optional
// (absent = not recorded).

#include <cstdint>
#include <optional>
#include <string>

namespace vantu::calibration {

struct FrameSignature {
    std::optional<std::string> camera;
    std::optional<std::string> telescope;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> channels;
    std::optional<std::int64_t> binning_x;
    std::optional<std::int64_t> binning_y;
    std::optional<std::int64_t> gain;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> readout_mode;
    std::optional<std::string> bayer_pattern;
    std::optional<std::string> filter;
    std::optional<double> focal_length_mm;
    std::optional<double> rotation_deg;
    std::optional<double> exposure_seconds;
    std::optional<double> camera_temp_c;
    std::optional<std::int64_t> captured_at_unix;  // seconds since 1970-01-01 UTC
};

}  // namespace vantu::calibration
