#pragma once

// The input rules every stacking entry checks before it opens a file: no input is named twice,
// and an exposure override comes with its master. Each failure is a ValueError; paths are
// compared as the stacking engine compares them (stacking::file_identity). The output's own
// rules are check_stack_output_target's.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "python/binding/pending_error.hpp"
#include "stacking/live/calibration_source.hpp"

namespace vantu::python {

// "duplicate input path {}" naming the later of two inputs in the caller's form.
PyResult<void> reject_duplicate_inputs(std::span<const std::filesystem::path> paths);

// The given bias, dark and flat paths, in this order.
std::vector<std::filesystem::path> present_master_paths(const stacking::CalibrationMasterPaths& masters);

// One image path followed by the given masters: what reject_duplicate_inputs checks for it.
std::vector<std::filesystem::path> next_stack_input_path(const std::filesystem::path& image,
                                                         const stacking::CalibrationMasterPaths& masters);

// "{name}_exposure_seconds requires {name}" for an override given without its master.
PyResult<void> require_master_for_exposure(bool master_given, bool exposure_given, std::string_view name);

}  // namespace vantu::python
