#pragma once

// Why a catalog opener failed: no file was found, or the file found could not be read or
// is malformed. The text is what the caller finally sees.

#include <string>

namespace vantu::core::catalog {

struct DataFileOpenError {
    enum class Kind { NotFound, Unreadable };
    Kind kind;
    std::string text;
};

}  // namespace vantu::core::catalog
