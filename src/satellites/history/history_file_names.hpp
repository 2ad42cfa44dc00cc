#pragma once

// The names of the historical element files in the satellite cache: SatChecker answers
// "satchecker-epoch-{Q}-cached-{R}.tle" and mirror snapshots
// "vantu-mirror-epoch-{Q}-cached-{R}-{sha256}.tle", with Q the query time in milliseconds and
// R the retrieval time in whole seconds; their writers' temporary names; the SatChecker URL of
// an epoch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::satellites::history {

// Unix seconds × 1000 to the nearest integer, halves away from zero, saturating (NaN gives 0).
std::int64_t query_milliseconds(double query_time);
// floor(Unix seconds), saturating (NaN gives 0).
std::int64_t retrieval_seconds(double retrieved_at);

std::filesystem::path history_cache_file_name(const std::filesystem::path& dir, double query_time,
                                              double retrieved_at, std::string_view sha256);
std::filesystem::path satchecker_cache_file_name(const std::filesystem::path& dir, double query_time,
                                                 double retrieved_at);

// ".vantu-mirror-epoch-{Q}-{pid}.partial" and ".satchecker-epoch-{Q}-{R}-{pid}.partial".
std::filesystem::path mirror_temporary_name(const std::filesystem::path& dir, double query_time);
std::filesystem::path satchecker_temporary_name(const std::filesystem::path& dir, double query_time,
                                                double retrieved_at);

// `endpoint` with "epoch={JD, 8 decimals}&format=txt" appended after any query it has.
std::string satchecker_epoch_url(std::string_view endpoint, double query_time);

// The fields of a history file name, Q in milliseconds and R in seconds as written.
struct HistoryNameFields {
    std::int64_t query_ms;
    std::int64_t retrieved_s;
    std::string sha256;  // mirror names only: 64 hexadecimal digits of either case, as written
};

// "satchecker-epoch-{Q}-cached-{R}.tle", split at the first "-cached-", both signed decimals.
std::optional<HistoryNameFields> read_satchecker_file_name(std::string_view name);
// "vantu-mirror-epoch-{Q}-cached-{R}-{sha256}.tle".
std::optional<HistoryNameFields> read_mirror_file_name(std::string_view name);

}  // namespace vantu::satellites::history
