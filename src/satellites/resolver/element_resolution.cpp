/*
 * Chooses a source for an element set by comparing the image time with the wall clock. Historical
 * times first try the files both providers have already cached, and go to the network only when
 * the nearest lies outside the window. A mirror failure is held back rather than returned, because
 * it decides whether the SatChecker answer carries a warning. Errors travel up as `std::expected`,
 * mostly through `VANTU_TRY`.
 */
#include "satellites/resolver/element_resolution.hpp"

#include <cmath>

#include "base/result.hpp"
#include "platform/files/file_lock.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_lock.hpp"
#include "satellites/history/locked_history_fetch.hpp"
#include "satellites/history/satchecker_fallback.hpp"
#include "satellites/history/satchecker_files.hpp"
#include "satellites/mirror/mirror_epoch_files.hpp"
#include "satellites/resolver/mirror_resolution.hpp"
#include "satellites/source/celestrak_fetch.hpp"

namespace vantu::satellites::resolver {
namespace {

using history::HistoryResult;

// Prunes, then runs `lookup()` under the shared lock of `record`'s directory.
template <class Lookup>
std::expected<std::optional<HistoryResult>, SatelliteError> cached_pick(const source::MirrorResolver& record,
                                                                        base::CancelPoll& cancel, Lookup lookup) {
    // Pruning works under the exclusive lock, so it has to finish before the shared lock is taken.
    // The named lock below then lives until `lookup()` has returned.
    VANTU_TRY(history::prune_under_exclusive_lock(record.cache_dir, record.cache_budget_bytes, cancel));
    const cache::SatelliteCacheLock shared =
        VANTU_TRY(cache::lock_satellite_cache(record.cache_dir, platform::LockMode::shared, cancel));
    return lookup();
}

HistoryResult with_warning(HistoryResult result, std::optional<std::string> warning) {
    if (!warning) return result;
    // The provenance is copied out before the catalog is moved from. Precondition: the catalog
    // already has a provenance, as the dereference is not checked.
    ElementProvenance provenance = *result.catalog.provenance();
    provenance.warning = std::move(warning);
    const double retrieved = result.catalog.retrieved_at_unix().value_or(0.0);
    return {std::move(result.catalog).resolved(retrieved, std::move(provenance)), result.query_epoch};
}

}  // namespace

std::optional<std::string> mirror_fallback_warning(const SatelliteError& mirror_error) {
    if (std::holds_alternative<SatelliteError::NoMirrorSnapshot>(mirror_error.variant)) return std::nullopt;
    if (const auto* status = std::get_if<SatelliteError::HttpStatus>(&mirror_error.variant); status && status->status == 404)
        return std::nullopt;
    // Other failures are worth telling: an HTTP 503 from the mirror yields a warning, while a 404
    // yields none.
    return "Vantu satellite mirror unavailable; used IAU SatChecker: " + satellite_error_text(mirror_error);
}

std::expected<std::optional<HistoryResult>, SatelliteError> pick_cached_history(
    const source::ElementProviders& providers, double time, base::CancelPoll& cancel) {
    // The `std::nullopt` takes the place of the window that `resolve_from_mirror` passes, so
    // distance rules nothing out here.
    auto from_mirror = VANTU_TRY(cached_pick(providers.mirror, cancel, [&] {
        return mirror::run_mirror_epoch_cache_task(std::nullopt, providers.mirror, time);
    }));
    auto from_satchecker = VANTU_TRY(cached_pick(providers.satchecker, cancel, [&] {
        return history::lookup_cached_history_file(std::nullopt, providers.satchecker, time);
    }));
    if (!from_mirror) return from_satchecker;
    if (!from_satchecker) return from_mirror;
    // With time 1000, a mirror epoch of 900 and a SatChecker epoch of 1100 both lie 100 s away,
    // and `<=` gives the mirror's.
    const bool mirror_nearer =
        std::fabs(from_mirror->query_epoch - time) <= std::fabs(from_satchecker->query_epoch - time);
    return mirror_nearer ? std::move(from_mirror) : std::move(from_satchecker);
}

std::expected<HistoryResult, SatelliteError> resolve_history_elements(const source::ElementProviders& providers,
                                                                      double time, base::CancelPoll& cancel) {
    auto picked = VANTU_TRY(pick_cached_history(providers, time, cancel));
    // SatChecker's window judges the pick whichever provider it came from. With a window of 3600
    // s, a file exactly 3600 s away is served and one 3601 s away is not.
    if (picked && std::fabs(picked->query_epoch - time) <= history::window_seconds(providers.satchecker))
        return std::move(*picked);
    auto from_mirror = resolve_from_mirror(providers.mirror, time, cancel);
    if (from_mirror) return from_mirror;
    // If SatChecker fails too, its error is the one returned and the mirror's is dropped.
    auto from_satchecker = VANTU_TRY(history::resolve_from_satchecker(providers.satchecker, time, cancel));
    return with_warning(std::move(from_satchecker), mirror_fallback_warning(from_mirror.error()));
}

std::expected<SatelliteCatalog, SatelliteError> resolve_elements_for_time(const source::ElementProviders& providers,
                                                                          double time, base::CancelPoll& cancel) {
    // The comparison is strict: with the clock at 1000000, time 395200 is exactly 604800 s old and
    // still goes to CelesTrak, while 395199 is historical.
    if (cache::satellite_wall_clock() - time > recent_elements_s) {
        auto history = VANTU_TRY(resolve_history_elements(providers, time, cancel));
        return std::move(history.catalog);
    }
    return source::fetch_celestrak_active(providers.celestrak, cancel);
}

}  // namespace vantu::satellites::resolver
