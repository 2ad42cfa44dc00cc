#pragma once

// The checks every writing entry makes on its output before it reads or computes anything,
// as Python errors. `argument` is the output's parameter name.

#include <filesystem>
#include <string_view>

#include "python/binding/pending_error.hpp"
#include "stacking/output/stack_output_target.hpp"

namespace vantu::python {

// ValueError "argument '{argument}': must name a file, got an empty path"; FileNotFoundError
// when the output's folder does not exist, NotADirectoryError when it is no folder,
// PermissionError when no file can be created in it, IsADirectoryError when the output names a
// folder, OSError when its name is longer than the folder's file system allows; each of these
// messages names the output as the caller gave it.
PyResult<void> check_output_location(std::string_view argument, const std::filesystem::path& output);

// The stacking entries' output (stacking::check_stack_output_target): the errors above, a
// ValueError for an output that names an input, the Python StackError for a name the stack
// writers refuse.
PyResult<void> check_stack_output_target(std::string_view argument, const std::filesystem::path& output,
                                         stacking::StackOutputKind kind, const stacking::ProtectedInputs& inputs);

}  // namespace vantu::python
