#pragma once

// The lock that serialises the installation of one digest between the threads and processes
// sharing a catalog cache: "locks/{sha256}.lock", created when first needed, never deleted.

#include <expected>
#include <string_view>

#include "download/bundle/catalog_fetch_config.hpp"
#include "download/bundle/download_error.hpp"
#include "platform/files/file_lock.hpp"

namespace vantu::download {

// Waits as long as another holder keeps the lock, polling the configuration's cancel between
// tries. Dropping the handle releases the lock.
std::expected<platform::FileLock, DownloadError> acquire_object_lock(const CatalogFetchConfig& config,
                                                                     std::string_view sha256);

}  // namespace vantu::download
