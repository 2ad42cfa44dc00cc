/*
 * Reads the mirror's manifest from JSON, checks it and picks the snapshot nearest a time. Reading
 * only fixes the shape and types of the values; digests, sizes, keys and order are judged by the
 * separate validation, which should run before entries are used for a download. Validation and
 * selection share one conversion of query times, so both see the same seconds.
 */
#include "satellites/mirror/mirror_manifest.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/json/json_pull_reader.hpp"
#include "base/json/json_record_reader.hpp"
#include "base/result.hpp"
#include "base/white_space.hpp"
#include "satellites/unix_seconds.hpp"

namespace vantu::satellites::mirror {
namespace {

using base::JsonField;
using base::JsonPullReader;
using base::JsonResult;

// The position of a field here is the index that read_manifest switches on, so both must change
// together. The flag marks a required key.
constexpr JsonField manifest_fields[] = {
    {"schema_version", true}, {"generated_at_utc", true}, {"snapshots", true}};
constexpr base::JsonRecordShape manifest_shape{"struct SatelliteMirrorManifest", manifest_fields,
                                               base::UnknownJsonKeys::refuse};

// Positions match the cases in read_entry. The last three keys may be missing, and then the
// defaults of SatelliteMirrorEntry stay: identity encoding and no encoded values.
constexpr JsonField entry_fields[] = {
    {"query_time_utc", true}, {"source_url", true}, {"key", true},
    {"sha256", true},         {"size_bytes", true}, {"encoding", false},
    {"encoded_sha256", false}, {"encoded_size_bytes", false}};
constexpr base::JsonRecordShape entry_shape{"struct SatelliteMirrorEntry", entry_fields,
                                            base::UnknownJsonKeys::refuse};

// read_encoding refers to these by position, and the whole list is quoted when a name is unknown.
constexpr std::array<std::string_view, 2> encoding_names = {"identity", "zstd"};

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

JsonResult<MirrorEncoding> read_encoding(JsonPullReader& reader) {
    const std::string name = VANTU_TRY(reader.read_string());
    if (name == encoding_names[0]) return MirrorEncoding::identity;
    if (name == encoding_names[1]) return MirrorEncoding::zstd;
    return std::unexpected(reader.error(base::unknown_variant_text(name, encoding_names)));
}

JsonResult<std::optional<std::string>> read_optional_string(JsonPullReader& reader) {
    // An explicit null counts the same as a missing key, so validation sees no value in either
    // case.
    if (VANTU_TRY(reader.take_null())) return std::optional<std::string>();
    return std::optional(VANTU_TRY(reader.read_string()));
}

JsonResult<std::optional<std::uint64_t>> read_optional_size(JsonPullReader& reader) {
    if (VANTU_TRY(reader.take_null())) return std::optional<std::uint64_t>();
    return std::optional(VANTU_TRY(reader.read_unsigned(u64_max, "u64")));
}

JsonResult<SatelliteMirrorEntry> read_entry(JsonPullReader& reader) {
    SatelliteMirrorEntry entry;
    VANTU_TRY(base::read_json_record(reader, entry_shape, [&](std::size_t index, JsonPullReader& r) -> JsonResult<void> {
        switch (index) {
            case 0: entry.query_time_utc = VANTU_TRY(r.read_string()); break;
            case 1: entry.source_url = VANTU_TRY(r.read_string()); break;
            case 2: entry.key = VANTU_TRY(r.read_string()); break;
            case 3: entry.sha256 = VANTU_TRY(r.read_string()); break;
            case 4: entry.size_bytes = VANTU_TRY(r.read_unsigned(u64_max, "u64")); break;
            case 5: entry.encoding = VANTU_TRY(read_encoding(r)); break;
            case 6: entry.encoded_sha256 = VANTU_TRY(read_optional_string(r)); break;
            // Index 7, encoded_size_bytes, is the only one left for the default.
            default: entry.encoded_size_bytes = VANTU_TRY(read_optional_size(r)); break;
        }
        return {};
    }));
    return entry;
}

JsonResult<std::vector<SatelliteMirrorEntry>> read_snapshots(JsonPullReader& reader) {
    std::vector<SatelliteMirrorEntry> snapshots;
    VANTU_TRY(reader.begin_array());
    while (VANTU_TRY(reader.next_element())) snapshots.push_back(VANTU_TRY(read_entry(reader)));
    return snapshots;
}

JsonResult<SatelliteMirrorManifest> read_manifest(JsonPullReader& reader) {
    SatelliteMirrorManifest manifest;
    VANTU_TRY(base::read_json_record(reader, manifest_shape, [&](std::size_t index, JsonPullReader& r) -> JsonResult<void> {
        switch (index) {
            case 0: manifest.schema_version = VANTU_TRY(r.read_u32()); break;
            case 1: manifest.generated_at_utc = VANTU_TRY(r.read_string()); break;
            default: manifest.snapshots = VANTU_TRY(read_snapshots(r)); break;
        }
        return {};
    }));
    return manifest;
}

// Uppercase hex is refused: the digest is later compared as text and forms part of the key, so one
// digest must have one spelling.
bool is_lowercase_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

SatelliteError manifest_error(std::string_view source, std::string message) {
    return SatelliteError{SatelliteError::MirrorManifest{std::string(source), std::move(message)}};
}

// The checks of one entry after its query time and order.
std::expected<void, SatelliteError> check_entry(const SatelliteMirrorEntry& entry, std::string_view source) {
    // Messages identify the entry by its query time, while the error's source stays the manifest.
    const std::string& name = entry.query_time_utc;
    const std::string max = std::to_string(mirror_snapshot_max_bytes);
    // Trimming first makes a source_url of blanks alone count as empty.
    if (base::trim_white_space(entry.source_url).empty())
        return std::unexpected(manifest_error(source, name + " has an empty source_url"));
    if (!is_lowercase_sha256(entry.sha256))
        return std::unexpected(manifest_error(source, name + " has an invalid lowercase SHA-256"));
    // The key is derived again from digest and encoding, so this must follow the digest check. A
    // zstd entry whose key ends in "/satellites.tle" fails here, because ".tle.zst" is expected.
    const std::string expected_key = mirror_artifact_key(entry);
    if (entry.key != expected_key)
        return std::unexpected(manifest_error(source, name + " must use content-addressed key " + expected_key));
    // Both bounds are inclusive: 1 and 268435456 pass, 0 and 268435457 do not.
    if (entry.size_bytes < 1 || entry.size_bytes > mirror_snapshot_max_bytes)
        return std::unexpected(manifest_error(
            source, name + " has invalid size " + std::to_string(entry.size_bytes) + " (maximum " + max + ")"));
    if (entry.encoding == MirrorEncoding::zstd) {
        if (!entry.encoded_sha256)
            return std::unexpected(manifest_error(source, name + " is zstd-encoded but has no encoded_sha256"));
        if (!is_lowercase_sha256(*entry.encoded_sha256))
            return std::unexpected(manifest_error(source, name + " has an invalid lowercase encoded SHA-256"));
        // The size may be absent as far as the reader is concerned, but a zstd entry must have it,
        // within the same limits as the plain text.
        if (!entry.encoded_size_bytes || *entry.encoded_size_bytes < 1 ||
            *entry.encoded_size_bytes > mirror_snapshot_max_bytes)
            return std::unexpected(
                manifest_error(source, name + " has an invalid encoded_size_bytes (maximum " + max + ")"));
    } else if (entry.encoded_sha256 || entry.encoded_size_bytes) {
        // Either field alone is enough to refuse an identity entry, so encoded values exist
        // exactly when the encoding is zstd.
        return std::unexpected(manifest_error(source, name + " is identity-encoded but declares encoded_* fields"));
    }
    return {};
}

}  // namespace

std::expected<SatelliteMirrorManifest, std::string> read_mirror_manifest_json(std::string_view bytes) {
    auto manifest = base::read_json_document(bytes, read_manifest);
    if (!manifest) return std::unexpected(manifest.error().display());
    return std::move(*manifest);
}

std::string mirror_artifact_key(const SatelliteMirrorEntry& entry) {
    return "artifacts/" + entry.sha256 +
           (entry.encoding == MirrorEncoding::zstd ? "/satellites.tle.zst" : "/satellites.tle");
}

std::expected<double, SatelliteError> parse_mirror_query_time(const SatelliteMirrorEntry& entry) {
    auto time = unix_seconds_from_rfc3339(entry.query_time_utc);
    // The source is the entry's key, since this function is not told which manifest the entry came
    // from.
    if (!time) return std::unexpected(manifest_error(entry.key, "invalid query_time_utc: " + satellite_error_text(time.error())));
    return *time;
}

std::expected<void, SatelliteError> validate_mirror_manifest(const SatelliteMirrorManifest& manifest,
                                                             std::string_view source) {
    if (manifest.schema_version != 1)
        return std::unexpected(manifest_error(
            source, "unsupported schema_version " + std::to_string(manifest.schema_version) + "; expected 1"));
    if (auto generated = unix_seconds_from_rfc3339(manifest.generated_at_utc); !generated)
        return std::unexpected(manifest_error(source, "invalid generated_at_utc: " + satellite_error_text(generated.error())));
    // Stays empty until the first entry has been read, so that one has nothing to be compared
    // with.
    std::optional<double> previous;
    for (const SatelliteMirrorEntry& entry : manifest.snapshots) {
        const double time = VANTU_TRY(parse_mirror_query_time(entry));
        // Equal times fail as well as falling ones: 100, 200, 200 stops at the third entry.
        // Writing the test as a negated "greater" would also refuse a NaN.
        if (previous && !(time > *previous))
            return std::unexpected(manifest_error(source, "snapshots must be strictly ordered by unique query time"));
        previous = time;
        VANTU_TRY(check_entry(entry, source));
    }
    return {};
}

std::expected<const SatelliteMirrorEntry*, SatelliteError> nearest_mirror_snapshot(
    const std::vector<SatelliteMirrorEntry>& snapshots, double time, std::chrono::nanoseconds window) {
    const double window_s = std::chrono::duration<double>(window).count();
    // Stays null when no snapshot lies within the window; that is a successful result, so callers
    // must test the pointer. It points into `snapshots` and is valid only as long as that vector
    // is unchanged.
    const SatelliteMirrorEntry* choice = nullptr;
    double choice_distance = 0.0;
    for (const SatelliteMirrorEntry& entry : snapshots) {
        // A query time that cannot be read ends the whole search with an error, even if a match
        // was already found.
        const double distance = std::fabs(VANTU_TRY(parse_mirror_query_time(entry)) - time);
        if (!(distance <= window_s)) continue;
        // On a tie the entry further down the list replaces the earlier one. With snapshots at 100
        // and 200 and a time of 150, both are 50 away and 200 wins; in a validated manifest,
        // further down means later.
        if (choice == nullptr || choice_distance >= distance) {
            choice = &entry;
            choice_distance = distance;
        }
    }
    return choice;
}

}  // namespace vantu::satellites::mirror
