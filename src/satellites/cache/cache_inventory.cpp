#include "satellites/cache/cache_inventory.hpp"

#include <algorithm>

#include "base/total_order.hpp"
#include "satellites/cache/cache_file_names.hpp"
#include "satellites/cache/cache_listing.hpp"

namespace vantu::satellites::cache {

std::expected<std::vector<SatelliteCacheEntry>, SatelliteError> list_satellite_cache(const std::filesystem::path& dir) {
    auto listing = list_cache_directory(dir);
    if (!listing) return std::unexpected(std::move(listing).error());
    std::vector<SatelliteCacheEntry> entries;
    if (!*listing) return entries;
    for (const CacheListingEntry& entry : **listing) {
        if (!entry.plain_file) continue;
        if (const auto time = cache_file_time(entry.name, entry.modified_unix))
            entries.push_back({dir / entry.name, *time, entry.size});
    }
    std::sort(entries.begin(), entries.end(), [](const SatelliteCacheEntry& a, const SatelliteCacheEntry& b) {
        const auto ka = base::total_order_key(a.time), kb = base::total_order_key(b.time);
        return ka != kb ? ka < kb : a.path < b.path;
    });
    return entries;
}

}  // namespace vantu::satellites::cache
