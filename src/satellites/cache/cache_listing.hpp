#pragma once

// One listing of the cache directory by readdir and lstat: names, kinds, sizes and times from
// the directory alone, no file opened.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

struct CacheListingEntry {
    std::string name;       // valid UTF-8; other names are left out
    bool plain_file;        // neither a directory nor a symbolic link
    std::uint64_t size;
    double modified_unix;   // with its fraction; 0 before 1970
};

// None when the directory does not exist; any other failure is Read naming `dir`. An entry
// that vanishes while it is listed is left out.
std::expected<std::optional<std::vector<CacheListingEntry>>, SatelliteError> list_cache_directory(
    const std::filesystem::path& dir);

// The plain files of `dir` (neither directories nor links); a missing directory has none.
std::expected<std::vector<CacheListingEntry>, SatelliteError> list_plain_cache_files(const std::filesystem::path& dir);

}  // namespace vantu::satellites::cache
