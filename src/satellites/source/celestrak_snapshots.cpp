/*
 * Finds the CelesTrak snapshots in a cache directory and loads the newest usable one. Listings
 * become vectors sorted oldest first, which the loader walks from the back until a file is young
 * enough, readable, valid UTF-8 and parseable. Nothing here takes a lock: the callers in
 * `celestrak_fetch.cpp` hold one around each call.
 */
#include "satellites/source/celestrak_snapshots.hpp"

#include <algorithm>
#include <limits>
#include <ranges>

#include "base/total_order.hpp"
#include "base/utf8.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/files/whole_file.hpp"
#include "satellites/cache/cache_clock.hpp"
#include "satellites/cache/cache_file_names.hpp"
#include "satellites/cache/cache_listing.hpp"
#include "satellites/omm_text_reader.hpp"

namespace vantu::satellites::source {

// With `now` at 1000, a time of 900 has age 100, and a time slightly ahead, within the allowed
// skew, has age 0. One further ahead gets infinity, so it fails any finite age limit but still
// serves where there is none.
double snapshot_age(double time, double now) {
    if (time <= now) return now - time;
    if (time - now <= snapshot_clock_skew_s) return 0.0;
    return std::numeric_limits<double>::infinity();
}

std::vector<CelestrakSnapshot> celestrak_snapshots_in_listing(const std::filesystem::path& dir,
                                                              std::span<const cache::CacheListingEntry> listing,
                                                              double now) {
    std::vector<CelestrakSnapshot> snapshots;
    for (const cache::CacheListingEntry& entry : listing) {
        // The name is tested here too, so a listing that also holds other cache files gives the
        // same result.
        if (!entry.plain_file || !cache::is_celestrak_snapshot_name(entry.name)) continue;
        const double time = cache::celestrak_snapshot_time(entry.name, entry.modified_unix);
        snapshots.push_back({dir / entry.name, time, snapshot_age(time, now), entry.size});
    }
    // The key gives every double a place, NaN included, as `std::sort` needs a consistent order.
    // Equal times are ordered by path, so the choice between them does not depend on listing
    // order.
    std::sort(snapshots.begin(), snapshots.end(), [](const CelestrakSnapshot& a, const CelestrakSnapshot& b) {
        const auto ka = base::total_order_key(a.time), kb = base::total_order_key(b.time);
        return ka != kb ? ka < kb : a.path < b.path;
    });
    return snapshots;
}

std::expected<std::vector<CelestrakSnapshot>, SatelliteError> list_celestrak_snapshots(const std::filesystem::path& dir) {
    const double now = cache::satellite_wall_clock();
    auto files = cache::list_plain_cache_files(
        dir, [](std::string_view name) { return cache::is_celestrak_snapshot_name(name); });
    if (!files) return std::unexpected(std::move(files).error());
    return celestrak_snapshots_in_listing(dir, *files, now);
}

std::optional<SatelliteCatalog> load_newest_listed_snapshot(const CelestrakSource& source,
                                                            std::span<const CelestrakSnapshot> snapshots,
                                                            std::optional<double> max_age_s,
                                                            SatelliteCacheState state,
                                                            std::optional<std::string> warning) {
    for (const CelestrakSnapshot& snapshot : std::views::reverse(snapshots)) {
        // Skips rather than stops: a snapshot dated far ahead sorts newest yet has infinite age,
        // and a fresh one may come after it. Under a limit of 7200 s, an age of exactly 7200
        // passes.
        if (max_age_s && !(snapshot.age <= *max_age_s)) continue;
        const auto bytes = platform::read_whole_large_file(snapshot.path);
        // An unreadable or damaged file is no error; the next older one gets its turn.
        if (!bytes) continue;
        const std::string_view text(bytes->data(), bytes->size());
        bool valid = false;
        // Optional because a catalog has no default constructor; the parse task fills it in.
        std::optional<std::expected<SatelliteCatalog, SatelliteError>> catalog;
        // Parsing does not wait for the UTF-8 verdict, so its result counts only once both tasks
        // are done and `valid` is true.
        platform::run_side_by_side([&] { valid = base::is_valid_utf8(text); },
                                   [&] { catalog.emplace(parse_omm_json(text, source.url)); });
        if (!valid || !*catalog) continue;
        // The retrieval time is the snapshot's, not the present. The warning is moved only on the
        // way out, so no later pass can find it empty.
        return std::move(**catalog).resolved(
            snapshot.time, {snapshot.path, std::move(warning), SatelliteProvider::celestrak_active, state});
    }
    return std::nullopt;
}

// An error means the directory could not be listed; an empty optional means that no snapshot
// qualified.
std::expected<std::optional<SatelliteCatalog>, SatelliteError> load_newest_snapshot(
    const CelestrakSource& source, std::optional<double> max_age_s, SatelliteCacheState state,
    std::optional<std::string> warning) {
    auto snapshots = list_celestrak_snapshots(source.cache_dir);
    if (!snapshots) return std::unexpected(std::move(snapshots).error());
    return load_newest_listed_snapshot(source, *snapshots, max_age_s, state, std::move(warning));
}

}  // namespace vantu::satellites::source
