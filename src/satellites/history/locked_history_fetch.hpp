#pragma once

// The lock sequence of a history provider: a lookup under the shared lock, then, on a miss, a
// second lookup and the download under one exclusive lock, so that callers missing one epoch
// at once fetch it once. Every exit releases the lock it holds.

#include <expected>
#include <filesystem>
#include <optional>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "platform/files/file_lock.hpp"
#include "satellites/cache/cache_lock.hpp"
#include "satellites/cache/cache_prune.hpp"
#include "satellites/history/history_result.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::history {

// Prunes `dir` to `budget` under its own exclusive lock.
std::expected<void, SatelliteError> prune_under_exclusive_lock(const std::filesystem::path& dir,
                                                               std::uint64_t budget, base::CancelPoll& cancel);

// Creates `dir`, prunes it, then runs `lookup()` (an expected optional HistoryResult) shared
// and exclusive, and `download()` (an expected HistoryResult) under the exclusive lock.
template <class Lookup, class Download>
std::expected<HistoryResult, SatelliteError> look_up_or_download(const std::filesystem::path& dir,
                                                                 std::uint64_t budget, base::CancelPoll& cancel,
                                                                 Lookup lookup, Download download) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return std::unexpected(SatelliteError{SatelliteError::Read{dir, error.message()}});
    VANTU_TRY(prune_under_exclusive_lock(dir, budget, cancel));
    {
        const cache::SatelliteCacheLock shared =
            VANTU_TRY(cache::lock_satellite_cache(dir, platform::LockMode::shared, cancel));
        if (auto found = VANTU_TRY(lookup())) return std::move(*found);
    }
    const cache::SatelliteCacheLock exclusive =
        VANTU_TRY(cache::lock_satellite_cache(dir, platform::LockMode::exclusive, cancel));
    // Another caller may have stored the epoch while this one waited.
    if (auto found = VANTU_TRY(lookup())) return std::move(*found);
    return download();
}

}  // namespace vantu::satellites::history
