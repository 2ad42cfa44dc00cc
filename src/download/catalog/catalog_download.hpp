#pragma once

// The catalog download behind `fetch_catalogs`: the cache root, the bundle server's bases,
// the download client, and the bundle fetch with the one-day manifest policy.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/progress.hpp"
#include "download/bundle/catalog_fetch_config.hpp"
#include "download/bundle/download_error.hpp"
#include "download/http_client.hpp"

namespace vantu::download {

// The argument, else VANTU_CACHE_DIR when set and not empty, else the user cache folder with
// "vantu/catalogs"; `NoCacheDir` when none applies.
std::expected<std::filesystem::path, DownloadError> choose_catalog_cache_root(
    const std::optional<std::filesystem::path>& cache_dir);

struct CatalogBundleBases {
    std::string current;  // "{origin}/data/v4"
    std::string legacy;   // "{origin}/data/v2"
};

// From VANTU_CATALOG_BUNDLE_BASE (an https origin); a bad value is `Fetch` "HTTP client
// initialization", as is a client that cannot be built.
std::expected<CatalogBundleBases, DownloadError> catalog_bundle_bases();
std::expected<HttpClient, DownloadError> build_download_client(const HttpTimeouts& timeouts = {});

// File name to verified local path, ordered by name.
std::expected<std::map<std::string, std::filesystem::path>, DownloadError> fetch_catalog_bundle(
    const CatalogSelection& selection, const std::optional<std::filesystem::path>& cache_dir,
    base::CancelPoll& cancel);

}  // namespace vantu::download
