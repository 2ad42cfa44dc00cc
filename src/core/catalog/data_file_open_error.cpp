/*
 * Runs the data-file search and recasts its two-way result as an expected: a path is moved out, a
 * failure becomes a NotFound error carrying the search's own text.
 */
#include "core/catalog/data_file_open_error.hpp"

namespace vantu::core::catalog {

std::expected<std::filesystem::path, DataFileOpenError> locate_file_to_open(
    const std::optional<std::filesystem::path>& explicit_path, const DataFileRequest& request) {
    auto located = locate_data_file(explicit_path, request);
    if (auto* error = std::get_if<DataFileLocateError>(&located)) {
        return std::unexpected(DataFileOpenError{DataFileOpenError::Kind::NotFound, error->text()});
    }
    return std::get<std::filesystem::path>(std::move(located));
}

}  // namespace vantu::core::catalog
