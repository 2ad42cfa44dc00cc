#pragma once

// Masters checked against each other and turned into a CalibrationSet: the bias removed from
// the dark and the flat where they still carry it, the flat normalized.

#include <expected>
#include <optional>

#include "calibration/frame_signature.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct MasterDarkEntry {
    std::optional<double> exposure_seconds;
    StackImage image;
    BayerLayout bayer;
    bool bias_subtracted;  // the dark declares its bias already removed
};

struct MasterFlatEntry {
    StackImage image;
    BayerLayout bayer;
    bool already_calibrated;  // the bias is not subtracted again
};

// Consumes its arguments; the set's signatures are those signature_from_image gives.
std::expected<CalibrationSet, StackError> validate_master_set(std::optional<StackImage> bias,
                                                              std::optional<MasterDarkEntry> dark,
                                                              std::optional<MasterFlatEntry> flat);

// Bias with dark, bias with flat, dark with flat: each pair whose masters and signatures are
// present must share sensor and readout.
std::expected<void, StackError> check_master_sensor_agreement(const CalibrationSet& set);

// Knows only the image's shape, the exposure and the pattern's name.
calibration::FrameSignature signature_from_image(const StackImage& image, std::optional<double> exposure_seconds,
                                                 std::optional<fits::BayerPattern> pattern);

}  // namespace vantu::stacking
