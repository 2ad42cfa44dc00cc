#pragma once

// Keeping the cache directory within its byte budget. The caller holds the exclusive lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/function_ref.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

// Removes one file; an error leaves it in place.
using CacheFileRemover = platform::FunctionRef<std::error_code(const std::filesystem::path&)>;

// Removes the temporary files of writers that stopped, then deletes the oldest cache files
// until the total fits `budget`, never `keep` nor the newest file. A file that cannot be
// removed is skipped and still counts; only a listing failure (a missing directory included)
// is an error.
std::expected<void, SatelliteError> prune_satellite_cache(const std::filesystem::path& dir,
                                                          const std::optional<std::filesystem::path>& keep,
                                                          std::uint64_t budget);

// The same with the caller's removal, so that tests can make deletions fail.
std::expected<void, SatelliteError> prune_satellite_cache(const std::filesystem::path& dir,
                                                          const std::optional<std::filesystem::path>& keep,
                                                          std::uint64_t budget, CacheFileRemover remove);

}  // namespace vantu::satellites::cache
