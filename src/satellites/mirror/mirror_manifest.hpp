#pragma once

// The satellite mirror's manifest: one JSON document listing every snapshot (a TLE text for
// one query time) with the content-addressed key, size and SHA-256 of its artifact; its
// reading, its checks in order, and the choice of the snapshot for a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "satellites/satellite_error.hpp"

namespace vantu::satellites::mirror {

// The largest TLE text (and zstd artifact) a snapshot may declare.
inline constexpr std::uint64_t mirror_snapshot_max_bytes = 268435456;

enum class MirrorEncoding { identity, zstd };

struct SatelliteMirrorEntry {
    std::string query_time_utc;
    std::string source_url;
    std::string key;
    std::string sha256;  // of the TLE text
    std::uint64_t size_bytes = 0;
    MirrorEncoding encoding = MirrorEncoding::identity;
    std::optional<std::string> encoded_sha256;  // of the artifact as stored
    std::optional<std::uint64_t> encoded_size_bytes;
};

struct SatelliteMirrorManifest {
    std::uint32_t schema_version = 0;
    std::string generated_at_utc;
    std::vector<SatelliteMirrorEntry> snapshots;  // in document order
};

// The document as the JSON reader reads it: an object of exactly the known keys or the array
// of the values in key order, with the reader's message (and its position) on failure.
std::expected<SatelliteMirrorManifest, std::string> read_mirror_manifest_json(std::string_view bytes);

// "artifacts/{sha256}/satellites.tle", ".tle.zst" for zstd.
std::string mirror_artifact_key(const SatelliteMirrorEntry& entry);

// The entry's query time as Unix seconds; MirrorManifest with the entry's key as source.
std::expected<double, SatelliteError> parse_mirror_query_time(const SatelliteMirrorEntry& entry);

// The checks in order, stopping at the first; MirrorManifest errors name `source`.
std::expected<void, SatelliteError> validate_mirror_manifest(const SatelliteMirrorManifest& manifest,
                                                             std::string_view source);

// The nearest snapshot within `window` of `time` (inclusive), of two equally near the later.
std::expected<const SatelliteMirrorEntry*, SatelliteError> nearest_mirror_snapshot(
    const std::vector<SatelliteMirrorEntry>& snapshots, double time, std::chrono::nanoseconds window);

}  // namespace vantu::satellites::mirror
