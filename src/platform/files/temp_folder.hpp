#pragma once

// The system temporary folder, with an error that names it.

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantu::platform {

struct TempFolderError {
    std::error_code code;
    std::filesystem::path folder;  // the folder that was named, which the library's error leaves out
};

// std::filesystem::temp_directory_path: the first of TMPDIR, TMP, TEMP and TEMPDIR that is set,
// else /tmp, when it is a folder.
std::expected<std::filesystem::path, TempFolderError> temp_folder();

}  // namespace vantu::platform
