#pragma once

// The one check every writing entry makes before it reads or computes anything: a file can be
// made where the output is named.

#include <filesystem>

#include "python/pending_error.hpp"

namespace vantu::python {

// FileNotFoundError when the output's folder does not exist, NotADirectoryError when it is no
// folder, PermissionError when no file can be created in it, IsADirectoryError when the output
// names a folder; each message names the output as the caller gave it.
PyResult<void> check_output_location(const std::filesystem::path& output);

}  // namespace vantu::python
