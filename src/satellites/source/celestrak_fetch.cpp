/*
 * Serves the CelesTrak active set from a shared cache directory, downloading only when no fresh
 * snapshot loads. The first look needs just the shared lock, so callers can reuse a snapshot side
 * by side. Without one, the caller takes the exclusive lock and keeps it through a second look,
 * the download and the stale fallback, so one caller at a time refreshes. The shared lock must be
 * gone before the exclusive one is requested, which is why the locks are confined to scopes.
 */
#include "satellites/source/celestrak_fetch.hpp"

#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/saturating_cast.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_file_names.hpp"
#include "satellites/cache/cache_file_write.hpp"
#include "satellites/cache/cache_inventory.hpp"
#include "satellites/cache/cache_listing.hpp"
#include "satellites/cache/cache_lock.hpp"
#include "satellites/cache/cache_prune.hpp"
#include "satellites/cache/limited_body.hpp"
#include "satellites/omm_text_reader.hpp"
#include "satellites/source/celestrak_snapshots.hpp"

namespace vantu::satellites::source {
namespace {

using platform::LockMode;

// The lock lasts as long as the returned object, so callers must keep it in a variable even though
// they never use it again.
std::expected<cache::SatelliteCacheLock, SatelliteError> take_lock(const CelestrakSource& source, LockMode mode,
                                                                   base::CancelPoll& cancel) {
    return cache::lock_satellite_cache(source.cache_dir, mode, cancel);
}

// The budget check and the first look for a fresh snapshot, under one shared lock: while the
// directory is statted for the budget, the newest fresh snapshot of the same listing is loaded
// beside it. Over budget, what was loaded is dropped, the cache is pruned under the exclusive
// lock and the first look is made afresh. Every error of the budget check ends the fetch.
std::expected<std::optional<SatelliteCatalog>, SatelliteError> check_budget_and_look_for_fresh(
    const CelestrakSource& source, base::CancelPoll& cancel) {
    // Declared outside the locked block because the loaded catalog has to outlive the lock.
    std::optional<SatelliteCatalog> fresh;
    {
        auto shared = take_lock(source, LockMode::shared, cancel);
        if (!shared) return std::unexpected(std::move(shared).error());
        // Read after the lock wait, so that a snapshot stored during the wait does not seem to
        // come from the future.
        const double now = cache::satellite_wall_clock();
        // Wide enough that a sum of file sizes beyond 64 bits does not wrap and pass for a small
        // cache.
        unsigned __int128 total = 0;
        // The two callbacks may overlap, so each writes its own variable: `fresh` from the
        // snapshots, `total` from the whole listing. Both are read only after the call returns.
        auto listed = cache::list_cache_directory_beside(
            source.cache_dir, [](std::string_view name) { return cache::is_celestrak_snapshot_name(name); },
            [&](std::span<const cache::CacheListingEntry> snapshot_entries) {
                const std::vector<CelestrakSnapshot> snapshots =
                    celestrak_snapshots_in_listing(source.cache_dir, snapshot_entries, now);
                fresh = load_newest_listed_snapshot(source, snapshots, snapshot_freshness_s,
                                                    SatelliteCacheState::fresh, std::nullopt);
            },
            [&](std::span<const cache::CacheListingEntry> listing) { total = cache::recognised_cache_bytes(listing); });
        if (!listed) return std::unexpected(std::move(listed).error());
        // A total equal to the budget still fits. `fresh` may be empty here, which tells the
        // caller to go on to the exclusive lock.
        if (total <= source.cache_budget_bytes) return fresh;
    }
    // The prune below may delete the very file this catalog names in its provenance.
    fresh.reset();
    {
        auto exclusive = take_lock(source, LockMode::exclusive, cancel);
        if (!exclusive) return std::unexpected(std::move(exclusive).error());
        if (auto pruned = cache::prune_satellite_cache(source.cache_dir, std::nullopt, source.cache_budget_bytes);
            !pruned)
            return std::unexpected(std::move(pruned).error());
    }
    auto shared = take_lock(source, LockMode::shared, cancel);
    if (!shared) return std::unexpected(std::move(shared).error());
    // The directory is listed again, since the prune, or another caller between the two locks, may
    // have changed it.
    return load_newest_snapshot(source, snapshot_freshness_s, SatelliteCacheState::fresh, std::nullopt);
}

// Downloads, stores and prunes; the caller must hold the exclusive lock.
std::expected<SatelliteCatalog, SatelliteError> refresh(const CelestrakSource& source, base::CancelPoll& cancel) {
    auto response = cache::read_limited_body(source.client, {source.url, std::nullopt}, {source.url, source.url},
                                             celestrak_body_limit_bytes, cancel);
    if (!response) return std::unexpected(std::move(response).error());
    const std::uint16_t status = response->head.status;
    // Tested before the general range check, which would otherwise report 403 and 429 as plain
    // `HttpStatus` errors without the retry hint.
    if (status == 403 || status == 429)
        return std::unexpected(SatelliteError{SatelliteError::RateLimited{
            retry_after_hint(download::header_value(response->head, "retry-after")), source.url, status}});
    if (status < 200 || status > 299)
        return std::unexpected(SatelliteError{SatelliteError::HttpStatus{source.url, status}});
    // The stored text has to be valid UTF-8, because `load_newest_listed_snapshot` skips files
    // that are not. A valid body is kept byte for byte.
    std::string text = base::is_valid_utf8(*response->body) ? std::move(*response->body)
                                                            : base::lossy_utf8(*response->body);
    const double retrieved = cache::satellite_wall_clock();
    // The file name holds whole seconds, so 1700000000.9 becomes 1700000000, while the returned
    // catalog keeps the fraction. The saturating cast keeps an out-of-range clock value defined.
    const std::string stamp = std::to_string(base::saturating_cast<std::int64_t>(std::floor(retrieved)));
    const std::string name = std::string(cache::celestrak_prefix) + stamp + std::string(cache::celestrak_suffix);
    const std::filesystem::path final_path = source.cache_dir / name;
    // The process id keeps processes that share the directory from using the same temporary name
    // within one second.
    const std::filesystem::path temp_path = source.cache_dir / ("." + std::string(cache::celestrak_prefix) + stamp +
                                                                "-" + std::to_string(::getpid()) +
                                                                std::string(cache::temporary_suffix));
    // A body that does not parse is an error here like a failed write, and sends
    // `fetch_celestrak_active` to its older snapshots.
    auto catalog = cache::parse_and_write_cache_file(temp_path, final_path, text,
                                                     [&] { return parse_omm_json(text, source.url); });
    if (!catalog) return std::unexpected(std::move(catalog).error());
    if (auto pruned = cache::prune_satellite_cache(source.cache_dir, final_path, source.cache_budget_bytes); !pruned)
        return std::unexpected(std::move(pruned).error());
    return std::move(*catalog).resolved(
        retrieved, {final_path, std::nullopt, SatelliteProvider::celestrak_active, SatelliteCacheState::downloaded});
}

}  // namespace

std::optional<std::uint64_t> retry_after_hint(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    // One character outside printable ASCII and tab discards the whole value. Surrounding white
    // space is fine: " 120 " gives 120.
    for (const char c : *value)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    return cache::read_cache_stamp(base::trim_white_space(*value));
}

std::expected<SatelliteCatalog, SatelliteError> fetch_celestrak_active(const CelestrakSource& source,
                                                                       base::CancelPoll& cancel) {
    // Locking and listing both need the directory. One that already exists is no error; a failure
    // to create it is reported as a `Read` error.
    std::error_code error;
    std::filesystem::create_directories(source.cache_dir, error);
    if (error) return std::unexpected(SatelliteError{SatelliteError::Read{source.cache_dir, error.message()}});
    auto fresh_first = check_budget_and_look_for_fresh(source, cancel);
    if (!fresh_first) return std::unexpected(std::move(fresh_first).error());
    // The outer layer holds the error, the inner one whether a fresh snapshot was found.
    if (*fresh_first) return std::move(**fresh_first);
    // Held until the function returns, so callers waiting here find the snapshot this one stores.
    auto exclusive = take_lock(source, LockMode::exclusive, cancel);
    if (!exclusive) return std::unexpected(std::move(exclusive).error());
    // Another caller may have stored a snapshot while this one waited.
    auto fresh = load_newest_snapshot(source, snapshot_freshness_s, SatelliteCacheState::fresh, std::nullopt);
    if (!fresh) return std::unexpected(std::move(fresh).error());
    if (*fresh) return std::move(**fresh);

    auto refreshed = refresh(source, cancel);
    if (refreshed) return refreshed;
    // Without an age limit any snapshot that loads will do, even one dated far ahead of the clock.
    // The refresh error survives as the catalog's warning.
    auto fallback = load_newest_snapshot(source, std::nullopt, SatelliteCacheState::stale_fallback,
                                         "CelesTrak refresh failed: " + satellite_error_text(refreshed.error()));
    // A failure to list the directory replaces the refresh error; finding no usable snapshot does
    // not, and the refresh error is returned below.
    if (!fallback) return std::unexpected(std::move(fallback).error());
    if (*fallback) return std::move(**fallback);
    return refreshed;
}

}  // namespace vantu::satellites::source
