#pragma once

// The mirror snapshots kept in the satellite cache as epoch files: listed from their names,
// verified against the digest the name carries, and looked up nearest first within a window.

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

namespace vantu::satellites::mirror {

struct MirrorEpochCandidate {
    std::filesystem::path path;
    std::string url;     // "{base}/artifacts/{sha256}/satellites.tle", whatever the transport was
    std::string sha256;  // as the name writes it
    double query_time;   // Unix seconds
    double retrieved_at;
    std::uint64_t size;
};

// The plain files of `dir` named like epoch files; a missing directory is empty.
std::expected<std::vector<MirrorEpochCandidate>, SatelliteError> find_mirror_epoch_files(
    const std::filesystem::path& dir, std::string_view base_url);

// The file's bytes checked against the name's digest, then read as TLE text with the
// candidate's URL as source; served "cache-only" by "vantu-mirror".
std::expected<history::HistoryResult, SatelliteError> load_mirror_epoch_file(std::string_view bytes,
                                                                            const MirrorEpochCandidate& candidate);

// The nearest epoch file within `window_s` of `time` (any distance without one) that loads.
// Call with the cache lock held.
std::expected<std::optional<history::HistoryResult>, SatelliteError> run_mirror_epoch_cache_task(
    std::optional<double> window_s, const source::MirrorResolver& resolver, double time);

}  // namespace vantu::satellites::mirror
