/*
 * Turns the names in a cache directory into sorted entries, then reads the file nearest a
 * requested time back into a history result. The lookup lists first and passes the entries, with a
 * loader, to the shared nearest-file search; the loader checks the encoding before it parses. Both
 * times come from the file name and the URL is rebuilt from the resolver's base, so the file
 * itself supplies only the TLE text.
 */
#include "satellites/history/satchecker_files.hpp"

#include <algorithm>
#include <chrono>

#include "base/result.hpp"
#include "base/total_order.hpp"
#include "base/utf8.hpp"
#include "satellites/cache/cache_listing.hpp"
#include "satellites/history/history_file_names.hpp"
#include "satellites/history/nearest_history_file.hpp"
#include "satellites/tle_text_reader.hpp"

namespace vantu::satellites::history {

std::expected<std::vector<HistoryCacheEntry>, SatelliteError> list_cached_history_files(
    const std::filesystem::path& dir, std::string_view satchecker_url) {
    const auto files = VANTU_TRY(cache::list_plain_cache_files(
        dir, [](std::string_view name) { return read_satchecker_file_name(name).has_value(); }));
    std::vector<HistoryCacheEntry> entries;
    for (const cache::CacheListingEntry& file : files) {
        const auto fields = read_satchecker_file_name(file.name);
        if (!fields) continue;
        // The name carries the query time in milliseconds and the retrieval time in whole seconds:
        // a query of 1700000000500 becomes 1700000000.5.
        const double query_time = static_cast<double>(fields->query_ms) / 1000.0;
        entries.push_back({dir / file.name, satchecker_epoch_url(satchecker_url, query_time), query_time,
                           static_cast<double>(fields->retrieved_s), file.size});
    }
    // Keys rather than raw doubles give the sort a strict ordering for any value. Two answers to
    // the same query time end up with the older retrieval first.
    std::stable_sort(entries.begin(), entries.end(), [](const HistoryCacheEntry& a, const HistoryCacheEntry& b) {
        const auto qa = base::total_order_key(a.query_time), qb = base::total_order_key(b.query_time);
        if (qa != qb) return qa < qb;
        return base::total_order_key(a.retrieved_at) < base::total_order_key(b.retrieved_at);
    });
    return entries;
}

std::expected<HistoryResult, SatelliteError> read_cached_history_file(std::string_view text,
                                                                      const HistoryCacheEntry& entry) {
    auto catalog = parse_tle_text(text, entry.source_url);
    if (!catalog) return std::unexpected(std::move(catalog).error());
    return HistoryResult{std::move(*catalog).resolved(entry.retrieved_at,
                                                      {entry.path, std::nullopt, SatelliteProvider::iau_satchecker,
                                                       SatelliteCacheState::cache_only}),
                         entry.query_time};
}

std::expected<std::optional<HistoryResult>, SatelliteError> lookup_cached_history_file(
    std::optional<double> window_s, const source::MirrorResolver& resolver, double target_time) {
    auto entries = list_cached_history_files(resolver.cache_dir, resolver.base_url);
    if (!entries) return std::unexpected(std::move(entries).error());
    const auto load = [](std::string_view bytes, const HistoryCacheEntry& entry)
        -> std::expected<HistoryResult, SatelliteError> {
        // read_cached_history_file does not check the encoding itself, so the loader must do so
        // before handing the bytes on.
        if (!base::is_valid_utf8(bytes))
            return std::unexpected(SatelliteError{SatelliteError::Parse{entry.source_url, "not UTF-8"}});
        return read_cached_history_file(bytes, entry);
    };
    return first_loadable_history_file(std::move(*entries), target_time, window_s, load);
}

double window_seconds(const source::MirrorResolver& resolver) {
    // A floating-point duration keeps fractions: a window of 1500 ms gives 1.5, not 1.
    return std::chrono::duration<double>(resolver.window).count();
}

}  // namespace vantu::satellites::history
