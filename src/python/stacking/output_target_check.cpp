/*
 * Turns a failed output check from the platform or stacking code into a pending Python error. One
 * function deals with the location alone; the other also covers clashes with inputs and names the
 * stacking code refuses. Both send a location fault through unwritable_output_error, so the same
 * fault gets the same error kind and text from either.
 */
#include "python/stacking/output_target_check.hpp"

#include <string>

#include "base/path_display.hpp"
#include "platform/files/output_location.hpp"
#include "python/stacking/stack_error_conversion.hpp"

namespace vantu::python {
namespace {

PendingPythonError unwritable_output_error(std::string_view argument, const std::filesystem::path& output,
                                           const platform::UnwritableOutput& fault) {
    using Kind = platform::UnwritableOutput::Kind;
    // The empty-path case leaves this prefix out, as there is no path to show, and names the
    // argument instead.
    const std::string prefix = "cannot write " + base::display_path(output) + ": ";
    const std::string folder = base::display_path(fault.folder);
    switch (fault.kind) {
        case Kind::EmptyPath:
            return {ErrorKind::value, "argument '" + std::string(argument) + "': must name a file, got an empty path"};
        // Only the last path component is measured: for "/data/abc.fits" the count is 8, the
        // length of "abc.fits".
        case Kind::NameTooLong:
            return {ErrorKind::io, prefix + "its name has " + std::to_string(output.filename().native().size()) +
                                       " bytes, more than the " + std::to_string(fault.name_limit) +
                                       " the file system of folder " + folder + " allows"};
        case Kind::MissingFolder: return {ErrorKind::file_not_found, prefix + "folder " + folder + " does not exist"};
        case Kind::NotAFolder: return {ErrorKind::not_a_directory, prefix + folder + " is not a folder"};
        case Kind::OutputIsAFolder: return {ErrorKind::is_a_directory, prefix + "it is a folder"};
        // Breaks to the return below, so that the function still returns a value after the switch.
        case Kind::FolderNotWritable: break;
    }
    return {ErrorKind::permission,
            prefix + "no file can be created in folder " + folder + " (" + fault.error.message() + ")"};
}

}  // namespace

PyResult<void> check_output_location(std::string_view argument, const std::filesystem::path& output) {
    if (auto checked = platform::check_output_location(output); !checked)
        return std::unexpected(unwritable_output_error(argument, output, checked.error()));
    return {};
}

PyResult<void> check_stack_output_target(std::string_view argument, const std::filesystem::path& output,
                                         stacking::StackOutputKind kind, const stacking::ProtectedInputs& inputs) {
    auto checked = stacking::check_stack_output_target(output, kind, inputs);
    if (checked) return {};
    // std::visit needs a call for every alternative the check can fail with. The members refer to
    // the caller's arguments without copying them, which holds because the visitor is used up
    // within the return statement below.
    struct Convert {
        std::string_view argument;
        const std::filesystem::path& output;
        PendingPythonError operator()(const platform::UnwritableOutput& fault) const {
            return unwritable_output_error(argument, output, fault);
        }
        PendingPythonError operator()(const stacking::OutputReplacesInput& named) const {
            return {ErrorKind::value, named.text};
        }
        PendingPythonError operator()(const stacking::StackError& error) const { return stack_error_to_pyerr(error); }
    };
    return std::unexpected(std::visit(Convert{argument, output}, checked.error()));
}

}  // namespace vantu::python
