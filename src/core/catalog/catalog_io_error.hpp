#pragma once

// The error of the catalog file readers: a failure of the system, or a layout fault of the
// file with a fixed lower-case text.

#include <string>
#include <utility>

namespace vantu::core::catalog {

struct CatalogIoError {
    enum class Kind { System, InvalidData };
    Kind kind;
    std::string text;
    int os_error = 0;  // the system's error number of a System error, when known
};

inline CatalogIoError invalid_catalog_data(std::string text) {
    return {CatalogIoError::Kind::InvalidData, std::move(text)};
}

inline CatalogIoError system_io_error(std::string text) { return {CatalogIoError::Kind::System, std::move(text)}; }

// "{description} (os error {number})".
inline CatalogIoError numbered_system_error(int number, const std::string& description) {
    return {CatalogIoError::Kind::System, description + " (os error " + std::to_string(number) + ")", number};
}

}  // namespace vantu::core::catalog
