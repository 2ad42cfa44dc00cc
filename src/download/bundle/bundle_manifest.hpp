#pragma once

// The catalog bundle manifest: every published file with its size, SHA-256 and immutable
// object key, and the alternate (compressed) transports of some of them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/bundle/download_error.hpp"

namespace vantu::download {

struct ManifestFile {
    std::string name;
    std::optional<std::string> key;  // required in generation 4, forbidden in generation 2
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
};

struct ManifestTransport {
    std::string name;  // the ManifestFile it delivers
    std::string encoding;
    std::string key;
    std::uint64_t bytes = 0;  // of the encoded object as the server sends it
    std::string sha256;       // of the encoded object
};

struct BundleManifestDocument {
    std::string version;
    std::vector<ManifestFile> files;            // in document order
    std::vector<ManifestTransport> transports;  // in document order
};

// The files every manifest must list, in the order missing ones are reported.
inline constexpr std::array<std::string_view, 8> required_bundle_files = {
    "blind-gaia16.idx",      "minor-bodies.bin", "objects.bin",           "stars-deep-gaia17.bin",
    "stars-gaia.bin",        "stars-lite-tycho2.bin", "stars-lite-tycho2.ids.bin", "transients.bin"};

// Reads the JSON form and runs every check; `data` is the manifest exactly as downloaded or
// cached.
std::expected<BundleManifestDocument, DownloadError> load_bundle_manifest(std::string_view data);

// The checks of the version and the files (not of the transports).
std::expected<void, DownloadError> check_bundle_manifest(const BundleManifestDocument& document);

// A name that is safe as one file name and one URL path segment.
std::expected<void, DownloadError> check_artifact_path(std::string_view text);

// The first zstd transport of a file, or none.
const ManifestTransport* zstd_transport_of(const BundleManifestDocument& document, std::string_view name);

}  // namespace vantu::download
