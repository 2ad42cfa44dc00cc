#include "platform/files/temp_folder.hpp"

#include <stdlib.h>

namespace vantu::platform {
namespace {

// The folder temp_directory_path looks at, in its order of variables.
std::filesystem::path named_temp_folder() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = ::secure_getenv(variable)) return value;
    }
    return "/tmp";
}

}  // namespace

std::expected<std::filesystem::path, TempFolderError> temp_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(TempFolderError{error, named_temp_folder()});
    return folder;
}

}  // namespace vantu::platform
