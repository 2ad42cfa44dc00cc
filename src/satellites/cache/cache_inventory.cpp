#include "satellites/cache/cache_inventory.hpp"

#include <algorithm>

#include "base/total_order.hpp"
#include "satellites/cache/cache_file_names.hpp"

namespace vantu::satellites::cache {
namespace {

std::optional<double> recognised_time(const CacheListingEntry& entry) {
    if (!entry.plain_file) return std::nullopt;
    return cache_file_time(entry.name, entry.modified_unix);
}

}  // namespace

std::expected<std::vector<SatelliteCacheEntry>, SatelliteError> list_satellite_cache(const std::filesystem::path& dir) {
    auto listing = list_cache_directory(dir);
    if (!listing) return std::unexpected(std::move(listing).error());
    std::vector<SatelliteCacheEntry> entries;
    if (!*listing) return entries;
    for (const CacheListingEntry& entry : **listing)
        if (const auto time = recognised_time(entry)) entries.push_back({dir / entry.name, *time, entry.size});
    std::sort(entries.begin(), entries.end(), [](const SatelliteCacheEntry& a, const SatelliteCacheEntry& b) {
        const auto ka = base::total_order_key(a.time), kb = base::total_order_key(b.time);
        return ka != kb ? ka < kb : a.path < b.path;
    });
    return entries;
}

unsigned __int128 recognised_cache_bytes(std::span<const CacheListingEntry> listing) {
    unsigned __int128 total = 0;
    for (const CacheListingEntry& entry : listing)
        if (recognised_time(entry)) total += entry.size;
    return total;
}

}  // namespace vantu::satellites::cache
