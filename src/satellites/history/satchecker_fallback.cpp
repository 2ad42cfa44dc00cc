/*
 * Answers a query time from cached SatChecker files or, failing that, from the service.
 * resolve_from_satchecker only supplies the two steps, and look_up_or_download decides when each
 * runs and under which lock. A download is checked and parsed before it is written, so text that
 * fails either step never enters the cache.
 */
#include "satellites/history/satchecker_fallback.hpp"

#include "base/utf8_error_text.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_file_write.hpp"
#include "satellites/cache/limited_body.hpp"
#include "satellites/history/history_file_names.hpp"
#include "satellites/history/locked_history_fetch.hpp"
#include "satellites/history/satchecker_files.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites::history {
namespace {

// The request and its keeping, under the exclusive lock.
std::expected<HistoryResult, SatelliteError> download_epoch(const source::MirrorResolver& settings, double time,
                                                            base::CancelPoll& cancel) {
    const std::string url = satchecker_epoch_url(settings.base_url, time);
    // A failed request names the endpoint as configured, the body the URL that answered.
    auto response = VANTU_TRY(cache::read_limited_body(settings.client, {url, std::nullopt},
                                                       {settings.base_url, std::nullopt}, satchecker_body_limit_bytes,
                                                       cancel));
    const std::string& final_url = response.head.final_url;
    // Must come before the body is dereferenced, since a body exists only for a status of 200 to
    // 299.
    if (response.head.status < 200 || response.head.status > 299)
        return std::unexpected(SatelliteError{SatelliteError::HttpStatus{final_url, response.head.status}});
    // Taken once, after the transfer, and used for both file names and the result, so the cached
    // name and the returned catalog agree on the retrieval time.
    const double retrieved = cache::satellite_wall_clock();
    const std::string& text = *response.body;
    if (auto invalid = base::utf8_error_text(text))
        return std::unexpected(SatelliteError{SatelliteError::Parse{final_url, std::move(*invalid)}});
    SatelliteCatalog catalog = VANTU_TRY(parse_tle_text(text, final_url));

    const std::filesystem::path final_path = satchecker_cache_file_name(settings.cache_dir, time, retrieved);
    VANTU_TRY(cache::write_cache_file(satchecker_temporary_name(settings.cache_dir, time, retrieved), final_path,
                                      text));
    // The exclusive lock is already held here, so this calls the plain prune;
    // prune_under_exclusive_lock would open a second handle and wait for the lock this call holds.
    // Passing the new file as the one to keep protects it even when it alone exceeds the budget. A
    // listing failure is returned as an error although the file has been written.
    VANTU_TRY(cache::prune_satellite_cache(settings.cache_dir, final_path, settings.cache_budget_bytes));
    return HistoryResult{std::move(catalog).resolved(retrieved, {final_path, std::nullopt,
                                                                 SatelliteProvider::iau_satchecker,
                                                                 SatelliteCacheState::downloaded}),
                         time};
}

}  // namespace

std::expected<HistoryResult, SatelliteError> resolve_from_satchecker(const source::MirrorResolver& settings,
                                                                     double time, base::CancelPoll& cancel) {
    // The lambdas may capture by reference because both run before this call returns. The lookup
    // can run twice, first under the shared lock and again under the exclusive one.
    return look_up_or_download(
        settings.cache_dir, settings.cache_budget_bytes, cancel,
        [&] { return lookup_cached_history_file(window_seconds(settings), settings, time); },
        [&] { return download_epoch(settings, time, cancel); });
}

}  // namespace vantu::satellites::history
