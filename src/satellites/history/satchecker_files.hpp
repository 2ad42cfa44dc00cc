#pragma once

// The SatChecker answers kept in the satellite cache: listed from their names, read back, and
// looked up nearest first within a window of a requested time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "satellites/history/history_result.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::history {

struct HistoryCacheEntry {
    std::filesystem::path path;
    std::string source_url;  // the request that fetched it
    double query_time;       // Unix seconds
    double retrieved_at;     // Unix seconds
    std::uint64_t size;      // from the listing
};

// The plain SatChecker files of `dir`, ordered by query time, then retrieval time; a missing
// directory is empty, any other listing failure Read naming `dir`.
std::expected<std::vector<HistoryCacheEntry>, SatelliteError> list_cached_history_files(
    const std::filesystem::path& dir, std::string_view satchecker_url);

// The TLE text of one listed file, served "cache-only" by "iau-satchecker" with the entry's URL
// as source; the reader's error otherwise.
std::expected<HistoryResult, SatelliteError> read_cached_history_file(std::string_view text,
                                                                      const HistoryCacheEntry& entry);

// The nearest file within `window_s` of `target_time` (any distance without one) that reads
// as UTF-8 and parses. Call with the cache lock held.
std::expected<std::optional<HistoryResult>, SatelliteError> lookup_cached_history_file(
    std::optional<double> window_s, const source::MirrorResolver& resolver, double target_time);

// The window of a history provider in seconds.
double window_seconds(const source::MirrorResolver& resolver);

}  // namespace vantu::satellites::history
