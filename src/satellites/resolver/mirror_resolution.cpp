/*
 * Answers a historical time through `history::look_up_or_download`, which is given two callbacks:
 * a windowed search of the cached epoch files and a download. The download goes from manifest to
 * nearest snapshot to artifact, then prunes the cache and labels the catalog with its provenance.
 * Failures along the way are returned as errors, which `resolve_history_elements` answers by
 * turning to SatChecker.
 */
#include "satellites/resolver/mirror_resolution.hpp"

#include "base/result.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_prune.hpp"
#include "satellites/history/history_file_names.hpp"
#include "satellites/history/locked_history_fetch.hpp"
#include "satellites/history/satchecker_files.hpp"
#include "satellites/mirror/mirror_artifact.hpp"
#include "satellites/mirror/mirror_epoch_files.hpp"
#include "satellites/mirror/mirror_manifest_fetch.hpp"
#include "satellites/utc_text.hpp"

namespace vantu::satellites::resolver {
namespace {

// The manifest's snapshot for `time`, downloaded under the exclusive lock.
std::expected<history::HistoryResult, SatelliteError> download_snapshot(const source::MirrorResolver& mirror,
                                                                        double time, base::CancelPoll& cancel) {
    const mirror::FetchedMirrorManifest fetched = VANTU_TRY(mirror::fetch_mirror_manifest(mirror, cancel));
    const mirror::SatelliteMirrorEntry* snapshot =
        VANTU_TRY(mirror::nearest_mirror_snapshot(fetched.manifest.snapshots, time, mirror.window));
    // A null snapshot is not a broken manifest: nothing lies within the window. The separate error
    // lets `mirror_fallback_warning` stay silent about it.
    if (snapshot == nullptr)
        return std::unexpected(SatelliteError{SatelliteError::NoMirrorSnapshot{utc_instant_text(time)}});

    const double query_time = VANTU_TRY(mirror::parse_mirror_query_time(*snapshot));
    // The clock is read once, so the file name and the catalog carry the same retrieval time.
    const double retrieved = cache::satellite_wall_clock();
    const std::filesystem::path final_path =
        history::history_cache_file_name(mirror.cache_dir, query_time, retrieved, snapshot->sha256);
    const std::filesystem::path temp_path = history::mirror_temporary_name(mirror.cache_dir, query_time);
    const download::ArtifactRequest request = mirror::mirror_artifact_request(*snapshot, mirror.base_url);
    auto catalog = mirror::fetch_mirror_artifact(mirror, request, temp_path, request.url, final_path, cancel);
    if (!catalog) {
        // A failed fetch may leave a partial temporary file. The removal's own error is ignored so
        // that the caller sees why the fetch failed.
        std::error_code ignored;
        std::filesystem::remove(temp_path, ignored);
        return std::unexpected(std::move(catalog).error());
    }
    // The prune is called directly because the exclusive lock is already held. It is told of the
    // new file, whose path the result's provenance names; a prune failure fails the whole call.
    VANTU_TRY(cache::prune_satellite_cache(mirror.cache_dir, final_path, mirror.cache_budget_bytes));
    return history::HistoryResult{
        std::move(*catalog).resolved(retrieved, {final_path, std::nullopt, SatelliteProvider::vantu_mirror,
                                                 SatelliteCacheState::downloaded}),
        query_time};
}

}  // namespace

std::expected<history::HistoryResult, SatelliteError> resolve_from_mirror(const source::MirrorResolver& mirror,
                                                                         double time, base::CancelPoll& cancel) {
    return history::look_up_or_download(
        mirror.cache_dir, mirror.cache_budget_bytes, cancel,
        [&] { return mirror::run_mirror_epoch_cache_task(history::window_seconds(mirror), mirror, time); },
        [&] { return download_snapshot(mirror, time, cancel); });
}

}  // namespace vantu::satellites::resolver
