#pragma once

// A requested set of published catalog files made present in the catalog cache's
// content-addressed store ("objects/{sha256}/{name}"), one file after another in manifest
// order, each installed under its digest's lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "download/bundle/bundle_manifest.hpp"
#include "download/bundle/catalog_fetch_config.hpp"
#include "download/bundle/download_error.hpp"

namespace vantu::download {

struct InstalledFile {
    std::string name;
    std::string sha256;
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

struct FetchedBundle {
    std::string version;
    std::map<std::string, InstalledFile> files;  // by name, ascending
};

// The manifest's files that the selection names, in manifest order; the standard bundle
// names the eight required files.
std::vector<ManifestFile> select_requested_files(const std::vector<ManifestFile>& files,
                                                 const CatalogSelection& selection);

// The object path of `file`, present with its stated size when this returns.
std::expected<std::filesystem::path, DownloadError> ensure_catalog_file(const CatalogFetchConfig& config,
                                                                        const ManifestFile& file,
                                                                        const ManifestTransport* transport);

std::expected<FetchedBundle, DownloadError> fetch_catalog_files(const CatalogFetchConfig& config,
                                                                const CatalogSelection& selection);

}  // namespace vantu::download
