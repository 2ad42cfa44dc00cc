#pragma once

// The path rules every stacking entry checks before it opens a file: the output names no
// input, no input is named twice, and an exposure override comes with its master. Each
// failure is a ValueError; paths are compared as the stacking engine compares them.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "python/pending_error.hpp"
#include "stacking/live/calibration_source.hpp"

namespace vantu::python {

// "output path must not refer to an input frame", or "duplicate input path {}" naming the
// later of two inputs in the caller's form.
PyResult<void> check_output_and_inputs(const std::filesystem::path& output,
                                       std::span<const std::filesystem::path> inputs);

// The name rule of stacked images (a StackError), then a file can be made there
// (check_output_location).
PyResult<void> check_stack_output_file(const std::filesystem::path& output);

// A stack output file: ValueError "output path must not refer to a stack input or calibration
// master" when it names one of the stack's inputs; then check_stack_output_file.
PyResult<void> check_stack_output(const std::filesystem::path& output, std::span<const std::filesystem::path> inputs);

// "duplicate input path {}".
PyResult<void> reject_duplicate_inputs(std::span<const std::filesystem::path> paths);

// The given bias, dark and flat paths, in this order.
std::vector<std::filesystem::path> present_master_paths(const stacking::CalibrationMasterPaths& masters);

// One image path followed by the given masters: what reject_duplicate_inputs checks for it.
std::vector<std::filesystem::path> next_stack_input_path(const std::filesystem::path& image,
                                                         const stacking::CalibrationMasterPaths& masters);

// "{name}_exposure_seconds requires {name}" for an override given without its master.
PyResult<void> require_master_for_exposure(bool master_given, bool exposure_given, std::string_view name);

}  // namespace vantu::python
