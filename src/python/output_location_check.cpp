/*
 * Asks the platform layer whether the output can be created and turns a refusal into the matching
 * Python exception. The messages share one prefix, so a missing folder reads like "cannot write
 * out/a.fits: folder out does not exist".
 */
#include "python/output_location_check.hpp"

#include <string>

#include "base/path_display.hpp"
#include "platform/output_location.hpp"

namespace vantu::python {

PyResult<void> check_output_location(const std::filesystem::path& output) {
    auto checked = platform::check_output_location(output);
    if (checked) return {};
    using Kind = platform::UnwritableOutput::Kind;
    // A reference into checked, which stays alive until the function returns.
    const platform::UnwritableOutput& fault = checked.error();
    const std::string prefix = "cannot write " + base::display_path(output) + ": ";
    const std::string folder = base::display_path(fault.folder);
    switch (fault.kind) {
        case Kind::MissingFolder:
            return py_error(ErrorKind::file_not_found, prefix + "folder " + folder + " does not exist");
        case Kind::NotAFolder: return py_error(ErrorKind::not_a_directory, prefix + folder + " is not a folder");
        case Kind::OutputIsAFolder: return py_error(ErrorKind::is_a_directory, prefix + "it is a folder");
        // Leaves the switch for the return below, which also gives the function a result on every
        // path. That message alone carries the system's own error text.
        case Kind::FolderNotWritable: break;
    }
    return py_error(ErrorKind::permission,
                    prefix + "no file can be created in folder " + folder + " (" + fault.error.message() + ")");
}

}  // namespace vantu::python
