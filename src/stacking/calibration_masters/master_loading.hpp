#pragma once

// Master bias, dark and flat files read, checked to be the kind of master they were given
// as, and assembled into a CalibrationSet.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "stacking/calibration_masters/master_set_validation.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// `expected` is "BIAS", "DARK" or "FLAT". A text VANTUMST must name it; the role the frame
// metadata reads must suit it (an unknown role suits every kind). Refusals name the file.
std::expected<void, StackError> check_master_kind(const SourceFrame& frame, std::string_view expected);

// Consumes the frame. The given exposure overrides the one the file records.
std::expected<MasterDarkEntry, StackError> load_master_dark(SourceFrame frame,
                                                            std::optional<double> dark_exposure_seconds);

// Each path optional; no master at all gives a set that calibrates nothing. The signatures
// are read from the masters' headers. Nothing read survives a failure.
std::expected<CalibrationSet, StackError> load_calibration_masters(const std::optional<std::filesystem::path>& bias,
                                                                   const std::optional<std::filesystem::path>& dark,
                                                                   const std::optional<std::filesystem::path>& flat,
                                                                   std::optional<double> dark_exposure_seconds);

}  // namespace vantu::stacking
