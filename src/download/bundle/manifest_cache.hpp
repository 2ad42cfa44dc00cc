#pragma once

// The bundle manifest of one server base: the last good copy kept in the cache's "manifests"
// folder, used or replaced by a fresh download as the fetch's policy says.

#include <expected>
#include <filesystem>
#include <optional>

#include "download/bundle/bundle_manifest.hpp"
#include "download/bundle/catalog_fetch_config.hpp"

namespace vantu::download {

// A bundle manifest body is never larger than this.
inline constexpr std::size_t manifest_body_cap = 16u << 20;

// "manifests/catalog-bundle-v4.json" for the configured server's current base,
// "…-v2.json" for its legacy base, else "catalog-bundle-{16 hex of the base's SHA-256}.json".
std::filesystem::path cached_manifest_path(const CatalogFetchConfig& config);

// The cached copy, none when there is no file, or why it cannot be used.
std::expected<std::optional<BundleManifestDocument>, DownloadError> read_cached_bundle_manifest(
    const CatalogFetchConfig& config);

// "{base}/manifest.json", checked, then stored byte for byte as the cached copy.
std::expected<BundleManifestDocument, DownloadError> download_bundle_manifest(const CatalogFetchConfig& config);

// The manifest the fetch uses, by the configuration's policy.
std::expected<BundleManifestDocument, DownloadError> obtain_bundle_manifest(const CatalogFetchConfig& config);

}  // namespace vantu::download
