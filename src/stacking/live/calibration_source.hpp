#pragma once

// Where the masters of one calibration set a live stack used came from, so that
// reintegration can load the same masters again.

#include <filesystem>
#include <optional>
#include <utility>

namespace vantu::stacking {

struct CalibrationMasterPaths {
    std::optional<double> dark_exposure_override;
    std::optional<std::filesystem::path> bias;  // each as the caller passed it
    std::optional<std::filesystem::path> dark;
    std::optional<std::filesystem::path> flat;
};

// None: the set's masters were not read from files.
using CalibrationSource = std::optional<CalibrationMasterPaths>;

inline CalibrationMasterPaths make_calibration_master_paths(std::optional<std::filesystem::path> bias,
                                                            std::optional<std::filesystem::path> dark,
                                                            std::optional<std::filesystem::path> flat,
                                                            std::optional<double> dark_exposure_override) {
    return {dark_exposure_override, std::move(bias), std::move(dark), std::move(flat)};
}

}  // namespace vantu::stacking
