#pragma once

// What the cache directory holds of the providers' files, oldest first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "satellites/cache/cache_listing.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::cache {

struct SatelliteCacheEntry {
    std::filesystem::path path;
    double time;  // when the content was retrieved, Unix seconds
    std::uint64_t size;
};

// The recognised files, sorted by time in total order, then by path; a missing directory is
// empty. Only the listing is read.
std::expected<std::vector<SatelliteCacheEntry>, SatelliteError> list_satellite_cache(const std::filesystem::path& dir);

// The total size of the files list_satellite_cache would give for this listing of the directory.
unsigned __int128 recognised_cache_bytes(std::span<const CacheListingEntry> listing);

}  // namespace vantu::satellites::cache
