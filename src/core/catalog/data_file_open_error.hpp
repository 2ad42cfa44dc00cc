#pragma once

// Why a catalog opener failed: no file was found, or the file found could not be read or
// is malformed. The text is what the caller finally sees.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/data_file_locate.hpp"

namespace vantu::core::catalog {

struct DataFileOpenError {
    enum class Kind { NotFound, Unreadable };
    Kind kind;
    std::string text;
};

// The opener's first step: the search, its failure as a NotFound open error.
std::expected<std::filesystem::path, DataFileOpenError> locate_file_to_open(
    const std::optional<std::filesystem::path>& explicit_path, const DataFileRequest& request);

}  // namespace vantu::core::catalog
