/*
 * Builds and reads back the names that carry a history file's query and retrieval times, so a
 * lookup can judge a file without opening it. Writers and readers share the same prefixes, marker
 * and suffix, and a change to one side must be matched on the other. Reading strips the prefix and
 * suffix, for mirror names also the trailing hash, and then splits the rest into two signed
 * integers. A name that doesn't fit gives nullopt.
 */
#include "satellites/history/history_file_names.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>

#include "base/float_text.hpp"
#include "base/restrict_false_positive.hpp"
#include "base/saturating_cast.hpp"
#include "download/form_encoding.hpp"
#include "satellites/cache/cache_file_names.hpp"

namespace vantu::satellites::history {
namespace {

constexpr std::string_view cached_marker = "-cached-";
constexpr std::size_t sha256_hex_length = 64;

std::string process_id() { return std::to_string(static_cast<std::uint32_t>(::getpid())); }

// An optional "+" or "-", then one or more digits and nothing else, within 64 bits.
std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Checked by hand because from_chars would accept a second minus sign and stop quietly at
    // trailing text.
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read with the sign so that the most negative value fits.
    VANTU_NO_FALSE_RESTRICT_WARNING(const std::string signed_text = (negative ? "-" : "") + std::string(text);)
    std::int64_t value = 0;
    // from_chars takes a leading minus but no plus, which is why a plus was dropped above. A value
    // beyond 64 bits gives an error and so nullopt.
    const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

// True for empty text as well; the caller passes exactly 64 characters.
bool is_hex_digits(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// "{Q}-cached-{R}" split at the first marker.
std::optional<HistoryNameFields> read_query_and_retrieval(std::string_view fields) {
    // A decimal cannot contain the marker, so a name with a second marker fails when the retrieval
    // part is read.
    const std::size_t at = fields.find(cached_marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto query = read_signed_decimal(fields.substr(0, at));
    const auto retrieved = read_signed_decimal(fields.substr(at + cached_marker.size()));
    if (!query || !retrieved) return std::nullopt;
    return HistoryNameFields{*query, *retrieved, {}};
}

// The text between `prefix` and the ".tle" suffix, when the name has both without overlap.
std::optional<std::string_view> name_fields(std::string_view name, std::string_view prefix) {
    const std::string_view suffix = cache::element_file_suffix;
    // The length test also keeps the subtraction below from wrapping.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace

std::int64_t query_milliseconds(double query_time) {
    // For example, 0.0625 s is 62.5 ms and gives 63, and -0.0625 s gives -63.
    return base::saturating_cast<std::int64_t>(std::round(query_time * 1000.0));
}

std::int64_t retrieval_seconds(double retrieved_at) {
    // Rounds down for negative times too: 12.9 gives 12 and -0.5 gives -1.
    return base::saturating_cast<std::int64_t>(std::floor(retrieved_at));
}

std::filesystem::path history_cache_file_name(const std::filesystem::path& dir, double query_time,
                                              double retrieved_at, std::string_view sha256) {
    // A query time of 1000.5 and a retrieval time of 2000.7 give "1000500-cached-2000-" between
    // the prefix and the hash.
    return dir / (std::string(cache::mirror_prefix) + std::to_string(query_milliseconds(query_time)) +
                  std::string(cached_marker) + std::to_string(retrieval_seconds(retrieved_at)) + "-" +
                  std::string(sha256) + std::string(cache::element_file_suffix));
}

std::filesystem::path satchecker_cache_file_name(const std::filesystem::path& dir, double query_time,
                                                 double retrieved_at) {
    return dir / (std::string(cache::satchecker_prefix) + std::to_string(query_milliseconds(query_time)) +
                  std::string(cached_marker) + std::to_string(retrieval_seconds(retrieved_at)) +
                  std::string(cache::element_file_suffix));
}

// The name depends only on the query time and the process, so two writes of one epoch within a
// process must not overlap.
std::filesystem::path mirror_temporary_name(const std::filesystem::path& dir, double query_time) {
    return dir / ("." + std::string(cache::mirror_prefix) + std::to_string(query_milliseconds(query_time)) + "-" +
                  process_id() + std::string(cache::temporary_suffix));
}

std::filesystem::path satchecker_temporary_name(const std::filesystem::path& dir, double query_time,
                                                double retrieved_at) {
    return dir / ("." + std::string(cache::satchecker_prefix) + std::to_string(query_milliseconds(query_time)) +
                  "-" + std::to_string(retrieval_seconds(retrieved_at)) + "-" + process_id() +
                  std::string(cache::temporary_suffix));
}

std::string satchecker_epoch_url(std::string_view endpoint, double query_time) {
    // Converts Unix seconds to a Julian date: 86400 seconds make a day, and 2440587.5 is the
    // Julian date of the Unix epoch. A time of 43200 gives "2440588.00000000". Eight decimals
    // resolve a little under a millisecond.
    const std::string julian_date = base::format_fixed(query_time / 86400.0 + 2440587.5, 8);
    const std::array<download::FormField, 2> fields{{{"epoch", julian_date}, {"format", "txt"}}};
    const char separator = endpoint.find('?') == std::string_view::npos ? '?' : '&';
    return std::string(endpoint) + separator + download::form_urlencode(fields);
}

std::optional<HistoryNameFields> read_satchecker_file_name(std::string_view name) {
    const auto fields = name_fields(name, cache::satchecker_prefix);
    if (!fields) return std::nullopt;
    return read_query_and_retrieval(*fields);
}

std::optional<HistoryNameFields> read_mirror_file_name(std::string_view name) {
    const auto fields = name_fields(name, cache::mirror_prefix);
    // Room for the hash and the dash before it; without this test the index arithmetic below would
    // wrap.
    if (!fields || fields->size() < sha256_hex_length + 1) return std::nullopt;
    // Cut from the end, where the length is fixed, so a minus sign in the retrieval time cannot be
    // taken for the separator. In "5-cached-7-" plus 64 digits, 75 characters in all, the dash is
    // at index 75 - 64 - 1 = 10.
    const std::string_view sha256 = fields->substr(fields->size() - sha256_hex_length);
    if (!is_hex_digits(sha256) || (*fields)[fields->size() - sha256_hex_length - 1] != '-') return std::nullopt;
    auto read = read_query_and_retrieval(fields->substr(0, fields->size() - sha256_hex_length - 1));
    if (!read) return std::nullopt;
    read->sha256 = std::string(sha256);
    return read;
}

}  // namespace vantu::satellites::history
