/*
 * Wraps the cache prune in an exclusive lock of its own, for callers that hold no lock on the
 * directory yet.
 */
#include "satellites/history/locked_history_fetch.hpp"

namespace vantu::satellites::history {

std::expected<void, SatelliteError> prune_under_exclusive_lock(const std::filesystem::path& dir,
                                                               std::uint64_t budget, base::CancelPoll& cancel) {
    // Must be a named variable: it keeps the lock until the prune has returned.
    const cache::SatelliteCacheLock exclusive =
        VANTU_TRY(cache::lock_satellite_cache(dir, platform::LockMode::exclusive, cancel));
    return cache::prune_satellite_cache(dir, std::nullopt, budget);
}

}  // namespace vantu::satellites::history
