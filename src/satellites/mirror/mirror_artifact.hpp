#pragma once

// One mirror snapshot downloaded through the shared verified transport, parsed as it arrives and
// only then installed as its epoch file; and the transport's errors in the satellite terms.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/progress.hpp"
#include "download/bundle/artifact_download.hpp"
#include "download/bundle/download_error.hpp"
#include "satellites/mirror/mirror_manifest.hpp"
#include "satellites/satellite_catalog.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::mirror {

// "{base}/{key}", labelled by its URL, with the zstd transport's size and digest when encoded.
download::ArtifactRequest mirror_artifact_request(const SatelliteMirrorEntry& entry, std::string_view base_url);

// Downloads `request` into `temp_path` and renames it onto `final_path` once its text parses;
// the catalog's source is `url`. On failure nothing is installed and the temporary file is gone.
std::expected<SatelliteCatalog, SatelliteError> fetch_mirror_artifact(const source::MirrorResolver& resolver,
                                                                      const download::ArtifactRequest& request,
                                                                      const std::filesystem::path& temp_path,
                                                                      const std::string& url,
                                                                      const std::filesystem::path& final_path,
                                                                      base::CancelPoll& cancel);

SatelliteError mirror_error_from_download(download::DownloadError error);

}  // namespace vantu::satellites::mirror
