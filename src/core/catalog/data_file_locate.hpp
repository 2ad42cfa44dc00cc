#pragma once

// The one search by which every catalog opener finds its file: an explicit file or folder,
// an environment variable, "vantu.toml" beside the executable, the executable's folder, and
// the catalog folders. It only finds a path; opening and checking is the opener's job.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantu::core::catalog {

// What one opener searches for; fixed per caller.
struct DataFileRequest {
    std::string_view what;                    // noun used in messages
    const char* env_var;                      // may be null
    const char* config_key;                   // key in vantu.toml; may be null
    std::span<const std::string_view> candidates;  // file names, preferred first
    const char* extension;                    // without the dot; may be null
};

extern const DataFileRequest star_catalog_request;
extern const DataFileRequest blind_index_request;
extern const DataFileRequest object_distances_request;
extern const DataFileRequest star_distances_request;
extern const DataFileRequest object_catalog_request;

class DataFileLocateError {
public:
    enum class Kind { NotFoundInDir, Missing, EnvPathMissing, NotFound };

    static DataFileLocateError not_found_in_dir(std::filesystem::path dir, const DataFileRequest& request);
    static DataFileLocateError missing(const DataFileRequest& request, std::filesystem::path path);
    static DataFileLocateError env_path_missing(const DataFileRequest& request, std::filesystem::path value);
    // Names every way to lead the search to a file: a path, the variable, the folders
    // searched, and the download.
    static DataFileLocateError not_found(const DataFileRequest& request);
    // The same for the optional object-distance file, which is looked for beside the object
    // catalog first.
    static DataFileLocateError object_distances_not_found(const std::filesystem::path& catalog_path);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    DataFileLocateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

std::variant<std::filesystem::path, DataFileLocateError> locate_data_file(
    const std::optional<std::filesystem::path>& explicit_path, const DataFileRequest& request);

// The first candidate present in `dir` (anything that exists counts), else, when
// `extension` is given, the first regular file in path order whose UTF-8 name ends with
// "." + extension (case counts).
std::optional<std::filesystem::path> search_data_dir(const std::filesystem::path& dir,
                                                     std::span<const std::string_view> candidates,
                                                     const char* extension);

// VANTU_CATALOG_DIR, else the per-user data folder's vantu/catalogs, else "vantu-data".
std::filesystem::path default_catalog_dir();

// The object-distance file is optional: without an explicit path or VANTU_OBJECT_DISTANCES
// it is looked for beside the object catalog, then by the ordinary search, and a fruitless
// search gives none rather than an error.
std::variant<std::monostate, std::filesystem::path, DataFileLocateError> locate_object_distances(
    const std::optional<std::filesystem::path>& explicit_path, const std::filesystem::path& catalog_path);

}  // namespace vantu::core::catalog
