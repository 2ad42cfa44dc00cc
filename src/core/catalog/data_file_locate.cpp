/*
 * Turns a DataFileRequest into a path by trying sources in a fixed order, from the most explicit
 * to the most general. A path named by the caller or the environment is final: if it leads
 * nowhere, the result is an error and no later source is tried. The settings file and the folder
 * list are softer, and a miss there moves on to the next place. The error texts are built from the
 * same requests and folder list as the search, so they describe what was really tried. The
 * object-distance lookup wraps this search and turns its plain miss into an empty result.
 */
#include "core/catalog/data_file_locate.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "base/path_display.hpp"
#include "base/utf8.hpp"
#include "core/catalog/data_file_config.hpp"
#include "platform/files/containing_folder.hpp"
#include "platform/environment.hpp"
#include "platform/files/executable_path.hpp"
#include "platform/files/known_folders.hpp"

namespace vantu::core::catalog {
namespace {

// The order is the preference within one folder only. Folders are searched one after another, so
// stars.bin in an earlier folder wins over stars-deep-gaia20.bin in a later one.
constexpr std::array<std::string_view, 5> star_catalog_names = {
    "stars-deep-gaia20.bin", "stars-deep-gaia17.bin", "stars-gaia.bin", "stars-lite-tycho2.bin", "stars.bin"};
constexpr std::array<std::string_view, 1> blind_index_names = {"blind-gaia16.idx"};
constexpr std::array<std::string_view, 1> object_distance_names = {"object-distances.bin"};
constexpr std::array<std::string_view, 1> star_distance_names = {"star-distances.bin"};
constexpr std::array<std::string_view, 1> object_catalog_names = {"objects.bin"};

// The error_code overloads here and in path_exists make a path that cannot be examined count as
// absent instead of throwing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string joined(std::span<const std::string_view> names) {
    std::string text;
    for (const auto name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// A null name, as in a request without a variable, and a variable set to nothing both count as
// unset, so the search goes on instead of failing on an empty path.
std::optional<std::string> non_empty_environment_value(const char* name) {
    if (name == nullptr) return std::nullopt;
    auto value = platform::environment_value(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A path the caller or the environment named: a folder is searched, an existing path is
// taken as it is.
std::variant<std::filesystem::path, DataFileLocateError> resolve_named_path(const std::filesystem::path& path,
                                                                            const DataFileRequest& request,
                                                                            DataFileLocateError not_in_dir,
                                                                            DataFileLocateError missing) {
    // The folder test comes first because a folder also exists and would otherwise be returned as
    // if it were the file. The caller supplies both error values, so each source can word its
    // failure in its own way.
    if (is_folder(path)) {
        if (auto found = search_data_dir(path, request.candidates, request.extension)) return *found;
        return not_in_dir;
    }
    if (path_exists(path)) return path;
    return missing;
}

// Paths are compared as written, without resolving them, so two spellings of one folder are both
// kept. Order is preserved, and the first mention decides the rank.
void add_folder(std::vector<std::filesystem::path>& folders, std::filesystem::path folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
}

// The folders searched when no path or variable names the file: the executable's, then the
// catalog folders. A folder listed twice would give the same answer twice, so it is listed once.
std::vector<std::filesystem::path> searched_folders() {
    // The order here is the search order. Only the folders added after the executable's own are
    // checked for duplicates.
    std::vector<std::filesystem::path> folders = platform::executable_dirs();
    add_folder(folders, default_catalog_dir());
    if (auto local = platform::environment_value("LOCALAPPDATA"))
        add_folder(folders, std::filesystem::path(*local) / "vantu");
    if (auto data = platform::user_data_dir()) add_folder(folders, *data / "vantu");
    return folders;
}

// "one of a, b" or the one name; a request with an extension takes any file of it too.
std::string wanted_names(const DataFileRequest& request) {
    // For the blind index this gives "blind-gaia16.idx or another .idx file"; the star catalog,
    // with five names and no extension, gets "one of " and the full list.
    std::string names = request.candidates.size() == 1 ? std::string(request.candidates.front())
                                                       : "one of " + joined(request.candidates);
    if (request.extension != nullptr) names += " or another ." + std::string(request.extension) + " file";
    return names;
}

// What a caller can do when nothing was found: each way the search can be led to a file, and
// where the files come from.
std::string nothing_found_text(const DataFileRequest& request, std::span<const std::filesystem::path> folders) {
    // The text grows clause by clause, and the one about the variable is left out when the request
    // has none, since a std::string must not be built from a null pointer.
    std::string text = "no " + std::string(request.what) + " found; pass a file or a folder";
    if (request.env_var != nullptr) text += ", set " + std::string(request.env_var) + " to one";
    text += ", or put " + wanted_names(request) + " in one of the folders searched (";
    for (std::size_t i = 0; i < folders.size(); ++i) text += (i == 0 ? "" : ", ") + base::display_path(folders[i]);
    text += "); vantu.fetch_catalogs() downloads the files from the catalog bundle server that "
            "VANTU_CATALOG_BUNDLE_BASE names and returns their paths";
    return text;
}

}  // namespace

// Each request holds a span over one of the constexpr arrays above. Those have static storage, so
// the requests can be used for the whole run. The extern declarations in the header give these
// const objects external linkage.
const DataFileRequest star_catalog_request{"star catalog", "VANTU_STAR_DATA", "star_data", star_catalog_names,
                                           nullptr};
const DataFileRequest blind_index_request{"blind index", "VANTU_BLIND_INDEX", "blind_index", blind_index_names,
                                          "idx"};
const DataFileRequest object_distances_request{"object distance file", "VANTU_OBJECT_DISTANCES",
                                               "object_distances", object_distance_names, nullptr};
const DataFileRequest star_distances_request{"star distance file", "VANTU_STAR_DISTANCES", "star_distances",
                                             star_distance_names, nullptr};
// With neither a variable nor a settings key, this file is found only by an explicit path or in
// the searched folders.
const DataFileRequest object_catalog_request{"object catalog", nullptr, nullptr, object_catalog_names, nullptr};

DataFileLocateError DataFileLocateError::not_found_in_dir(std::filesystem::path dir,
                                                          const DataFileRequest& request) {
    return {Kind::NotFoundInDir, "no " + std::string(request.what) + " found in " + base::display_path(dir) +
                                     " (expected one of: " + joined(request.candidates) + ")"};
}

DataFileLocateError DataFileLocateError::missing(const DataFileRequest& request, std::filesystem::path path) {
    return {Kind::Missing, std::string(request.what) + " " + base::display_path(path) + " does not exist"};
}

// Requires a request whose env_var is not null. The search keeps to this, as it gets here only
// after reading a value from that variable.
DataFileLocateError DataFileLocateError::env_path_missing(const DataFileRequest& request,
                                                          std::filesystem::path value) {
    return {Kind::EnvPathMissing, std::string(request.env_var) + " is set to " + base::display_path(value) +
                                      " but no " + std::string(request.what) + " was found there"};
}

// The folder list is worked out afresh by the function the search uses, so a change to
// searched_folders shows up in the message too.
DataFileLocateError DataFileLocateError::not_found(const DataFileRequest& request) {
    return {Kind::NotFound, nothing_found_text(request, searched_folders())};
}

// The catalog's folder goes in first, to match the order in locate_object_distances, and is not
// listed again if the ordinary search also covers it.
DataFileLocateError DataFileLocateError::object_distances_not_found(const std::filesystem::path& catalog_path) {
    std::vector<std::filesystem::path> folders{platform::containing_folder(catalog_path)};
    for (std::filesystem::path& folder : searched_folders()) add_folder(folders, std::move(folder));
    return {Kind::NotFound, nothing_found_text(object_distances_request, folders)};
}

std::variant<std::filesystem::path, DataFileLocateError> locate_data_file(
    const std::optional<std::filesystem::path>& explicit_path, const DataFileRequest& request) {
    if (explicit_path) {
        return resolve_named_path(*explicit_path, request,
                                  DataFileLocateError::not_found_in_dir(*explicit_path, request),
                                  DataFileLocateError::missing(request, *explicit_path));
    }
    // Both failures get the same error, since the user needs to know that the variable is at
    // fault, whether its path is missing or is a folder without a matching file.
    if (auto value = non_empty_environment_value(request.env_var)) {
        const std::filesystem::path path(*value);
        return resolve_named_path(path, request, DataFileLocateError::env_path_missing(request, path),
                                  DataFileLocateError::env_path_missing(request, path));
    }
    // Unlike the variable, a settings entry whose path does not exist is no error:
    // configured_data_path gives none and the folder search follows.
    if (request.config_key != nullptr) {
        for (const auto& exe_dir : platform::executable_dirs())
            if (auto configured = configured_data_path(exe_dir, request.config_key)) return *configured;
    }
    for (const auto& dir : searched_folders()) {
        if (auto found = search_data_dir(dir, request.candidates, request.extension)) return *found;
    }
    return DataFileLocateError::not_found(request);
}

std::optional<std::filesystem::path> search_data_dir(const std::filesystem::path& dir,
                                                     std::span<const std::string_view> candidates,
                                                     const char* extension) {
    // All the preferred names are tried before the extension is considered, so a file with a known
    // name wins over one that merely sorts earlier.
    for (const auto name : candidates) {
        auto path = dir / name;
        if (path_exists(path)) return path;
    }
    if (extension == nullptr) return std::nullopt;
    std::string suffix(1, '.');
    suffix += extension;
    std::optional<std::filesystem::path> first;
    std::error_code error;
    // A folder that cannot be opened gives no entries, and an error midway ends the walk; a match
    // found before it is still returned.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        if (!it->is_regular_file(status_error) || status_error) continue;
        const std::string name = it->path().filename().string();
        if (!base::is_valid_utf8(name) || !name.ends_with(suffix)) continue;
        // Directory order is unspecified, so the smallest path is kept to make the choice
        // repeatable: if b.idx is met before a.idx, the result is still a.idx.
        if (!first || it->path() < *first) first = it->path();
    }
    return first;
}

std::filesystem::path default_catalog_dir() {
    // The variable's value is used as it stands, without adding vantu/catalogs and without
    // checking that the folder exists.
    if (auto dir = non_empty_environment_value("VANTU_CATALOG_DIR")) return *dir;
    if (auto data = platform::user_data_dir()) return *data / "vantu" / "catalogs";
    return "vantu-data";
}

std::variant<std::monostate, std::filesystem::path, DataFileLocateError> locate_object_distances(
    const std::optional<std::filesystem::path>& explicit_path, const std::filesystem::path& catalog_path) {
    // Widens the two-way result of the ordinary search to the three-way one. It never yields the
    // empty alternative, which is produced only by the miss handled at the end.
    const auto lift = [](std::variant<std::filesystem::path, DataFileLocateError> found)
        -> std::variant<std::monostate, std::filesystem::path, DataFileLocateError> {
        if (auto* path = std::get_if<std::filesystem::path>(&found)) return std::move(*path);
        return std::get<DataFileLocateError>(std::move(found));
    };
    // Once the user has named a place, a failure there must be reported, so this branch returns
    // errors unchanged and skips the catalog's folder.
    if (explicit_path || non_empty_environment_value(object_distances_request.env_var)) {
        return lift(locate_data_file(explicit_path, object_distances_request));
    }
    // A bare file name lies in the current folder, whose path is the empty one.
    if (catalog_path.has_relative_path()) {
        if (auto found = search_data_dir(catalog_path.parent_path(), object_distances_request.candidates, nullptr)) {
            return *found;
        }
    }
    auto found = locate_data_file(std::nullopt, object_distances_request);
    // Only NotFound, the outcome of a search through every source, means that the optional file is
    // absent. Any other error kind concerns a named path and is passed on.
    if (auto* error = std::get_if<DataFileLocateError>(&found);
        error && error->kind() == DataFileLocateError::Kind::NotFound) {
        return std::monostate{};
    }
    return lift(std::move(found));
}

}  // namespace vantu::core::catalog
