/*
 * Finds mirror snapshots in a cache directory by their names and loads the one nearest a requested
 * time. Each candidate takes its digest, query time and retrieval time from the name; loading
 * hashes the bytes while checking and parsing them, and gives out a catalog only if the digest
 * agrees. The lookup joins the two by passing the loader to the shared nearest-file search.
 */
#include "satellites/mirror/mirror_epoch_files.hpp"

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "base/utf8_error_text.hpp"
#include "platform/threads/thread_pool.hpp"
#include "satellites/cache/cache_listing.hpp"
#include "satellites/history/history_file_names.hpp"
#include "satellites/history/nearest_history_file.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites::mirror {

std::expected<std::vector<MirrorEpochCandidate>, SatelliteError> find_mirror_epoch_files(
    const std::filesystem::path& dir, std::string_view base_url) {
    const auto files = VANTU_TRY(cache::list_plain_cache_files(
        dir, [](std::string_view name) { return history::read_mirror_file_name(name).has_value(); }));
    std::vector<MirrorEpochCandidate> candidates;
    for (const cache::CacheListingEntry& file : files) {
        auto fields = history::read_mirror_file_name(file.name);
        if (!fields) continue;
        // Built before the digest is moved into the candidate, because the URL needs it too.
        std::string url = std::string(base_url) + "/artifacts/" + fields->sha256 + "/satellites.tle";
        candidates.push_back({dir / file.name, std::move(url), std::move(fields->sha256),
                              static_cast<double>(fields->query_ms) / 1000.0,
                              static_cast<double>(fields->retrieved_s), file.size});
    }
    return candidates;
}

std::expected<history::HistoryResult, SatelliteError> load_mirror_epoch_file(std::string_view bytes,
                                                                            const MirrorEpochCandidate& candidate) {
    TleTextRecords read;
    std::optional<std::string> invalid;
    // Hashing, the UTF-8 check and the record reading all work on the same bytes. The two inner
    // tasks write separate variables, `invalid` and `read`, so they need no lock.
    std::string actual = element_text_digest_beside(bytes, [&] {
        platform::run_side_by_side([&] { invalid = base::utf8_error_text(bytes); },
                                   [&] { read = read_tle_text_records(bytes); });
    });
    // The digest is judged first, although parsing has already run: a damaged file is reported as
    // a digest mismatch even when its text is also invalid or unreadable.
    if (actual != candidate.sha256)
        return std::unexpected(
            SatelliteError{SatelliteError::MirrorDigest{base::display_path(candidate.path), candidate.sha256, actual}});
    if (invalid) return std::unexpected(SatelliteError{SatelliteError::Parse{candidate.url, std::move(*invalid)}});
    // The computed digest is handed on, so the catalog does not need the text hashed again.
    auto catalog = catalog_of_tle_records(std::move(read), candidate.url, std::move(actual));
    if (!catalog) return std::unexpected(std::move(catalog).error());
    return history::HistoryResult{
        std::move(*catalog).resolved(candidate.retrieved_at, {candidate.path, std::nullopt,
                                                              SatelliteProvider::vantu_mirror,
                                                              SatelliteCacheState::cache_only}),
        candidate.query_time};
}

std::expected<std::optional<history::HistoryResult>, SatelliteError> run_mirror_epoch_cache_task(
    std::optional<double> window_s, const source::MirrorResolver& resolver, double time) {
    auto candidates = find_mirror_epoch_files(resolver.cache_dir, resolver.base_url);
    if (!candidates) return std::unexpected(std::move(candidates).error());
    // The candidates go in as the directory listing gave them; no sort happens here.
    return history::first_loadable_history_file(std::move(*candidates), time, window_s, load_mirror_epoch_file);
}

}  // namespace vantu::satellites::mirror
