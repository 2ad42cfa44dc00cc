#pragma once

// A cache file written whole through the writer's temporary name, then renamed into place.

#include <expected>
#include <filesystem>
#include <string_view>

#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

// Call with the exclusive lock held: a leftover at `temp_path` is removed and the name is
// created afresh, never through a symbolic link. The bytes reach the device before the
// rename; on failure the temporary file is removed and `final_path` is untouched.
std::expected<void, SatelliteError> write_cache_file(const std::filesystem::path& temp_path,
                                                     const std::filesystem::path& final_path, std::string_view bytes);

}  // namespace vantu::satellites::cache
