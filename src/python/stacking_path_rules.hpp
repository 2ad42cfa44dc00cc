#pragma once

// The path rules every stacking entry checks before it opens a file: the output names no
// input, no input is named twice, and an exposure override comes with its master. Each
// failure is a ValueError; paths are compared as the stacking engine compares them.

#include <filesystem>
#include <span>
#include <string_view>

#include "python/pending_error.hpp"

namespace vantu::python {

// "output path must not refer to an input frame", or "duplicate input path {}" naming the
// later of two inputs in the caller's form.
PyResult<void> check_output_and_inputs(const std::filesystem::path& output,
                                       std::span<const std::filesystem::path> inputs);

// "duplicate input path {}".
PyResult<void> reject_duplicate_inputs(std::span<const std::filesystem::path> paths);

// "{name}_exposure_seconds requires {name}" for an override given without its master.
PyResult<void> require_master_for_exposure(bool master_given, bool exposure_given, std::string_view name);

}  // namespace vantu::python
