/*
 * Shrinks a cache directory in two passes: first every temporary file goes, then finished cache
 * files are removed in inventory order until the sum of their sizes fits the budget. The shorter
 * overload supplies the real unlink and forwards to the other, which does the work.
 */
#include "satellites/cache/cache_prune.hpp"

#include <cerrno>
#include <unistd.h>

#include "satellites/cache/cache_file_names.hpp"
#include "satellites/cache/cache_inventory.hpp"
#include "satellites/cache/cache_listing.hpp"

namespace vantu::satellites::cache {
namespace {

std::error_code unlink_file(const std::filesystem::path& path) {
    // A file that is already gone counts as removed, so the caller still subtracts its size.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {errno, std::system_category()};
    return {};
}

}  // namespace

std::expected<void, SatelliteError> prune_satellite_cache(const std::filesystem::path& dir,
                                                          const std::optional<std::filesystem::path>& keep,
                                                          std::uint64_t budget) {
    const auto remove = [](const std::filesystem::path& path) { return unlink_file(path); };
    return prune_satellite_cache(dir, keep, budget, remove);
}

std::expected<void, SatelliteError> prune_satellite_cache(const std::filesystem::path& dir,
                                                          const std::optional<std::filesystem::path>& keep,
                                                          std::uint64_t budget, CacheFileRemover remove) {
    auto listing = list_cache_directory(dir);
    if (!listing) return std::unexpected(std::move(listing).error());
    // The listing succeeded but holds nothing, which is how a missing directory shows up here; it
    // becomes a Read error.
    if (!*listing)
        return std::unexpected(SatelliteError{
            SatelliteError::Read{dir, std::make_error_code(std::errc::no_such_file_or_directory).message()}});
    for (const CacheListingEntry& entry : **listing)
        if (is_cache_temporary_name(entry.name)) remove(dir / entry.name);  // best effort

    auto inventory = list_satellite_cache(dir);
    if (!inventory) return std::unexpected(std::move(inventory).error());
    if (inventory->empty()) return {};
    // Wider than the 64-bit budget, so that adding up sizes cannot wrap and make a full directory
    // look small.
    unsigned __int128 total = 0;
    for (const SatelliteCacheEntry& entry : *inventory) total += entry.size;
    const std::filesystem::path newest = inventory->back().path;
    for (const SatelliteCacheEntry& entry : *inventory) {
        // With a budget of 100 and sizes 60, 50 and 40, the total is 150; removing the first
        // leaves 90 and the loop stops.
        if (total <= budget) break;
        if (entry.path == newest || (keep && entry.path == *keep)) continue;
        if (remove(entry.path)) continue;  // undeletable: skipped, still counted
        total -= entry.size;
    }
    return {};
}

}  // namespace vantu::satellites::cache
