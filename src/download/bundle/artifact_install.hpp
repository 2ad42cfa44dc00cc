#pragma once

// One catalog file downloaded from its manifest entry and moved to its object path, and the
// small file checks the bundle fetch shares.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "download/bundle/bundle_manifest.hpp"
#include "download/bundle/catalog_fetch_config.hpp"
#include "download/bundle/download_error.hpp"

namespace vantu::download {

// True when `path` (links followed) is a regular file of `bytes` bytes; false when it is
// something else or nothing; the content is not read.
std::expected<bool, DownloadError> file_has_size(const std::filesystem::path& path, std::uint64_t bytes);

// Downloads `file` (through `transport`, its zstd transport, when given) into `partial` and
// installs it at `object`. An object of the right size that another download installed
// meanwhile stays, and the partial file is removed.
std::expected<void, DownloadError> install_catalog_artifact(const CatalogFetchConfig& config, const ManifestFile& file,
                                                            const ManifestTransport* transport,
                                                            const std::filesystem::path& partial,
                                                            const std::filesystem::path& object);

}  // namespace vantu::download
