#pragma once

// The error of the catalog file readers: a failure of the system, or a layout fault of the
// file with a fixed lower-case text.

#include <string>
#include <system_error>
#include <utility>

#include "platform/files/input_file.hpp"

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

// A file that the tiled catalog readers could not map: "{description} (os error {number})",
// or the description alone when the file was refused for its kind.
inline CatalogIoError unmapped_file_error(const std::error_code& error) {
    if (error == platform::not_a_regular_file()) return system_io_error(error.message());
    return {CatalogIoError::Kind::System, error.message() + " (os error " + std::to_string(error.value()) + ")",
            error.value()};
}

}  // namespace vantu::core::catalog
