#pragma once

// The per-call settings of the three element providers, all on one cache directory: the
// CelesTrak active set, this system's satellite mirror and IAU SatChecker.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "download/http_client.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/celestrak_source.hpp"

namespace vantu::satellites::source {

// A history provider: the mirror's base ends "/satellites/v1", SatChecker's path is
// "/tools/tles-at-epoch/".
struct MirrorResolver {
    std::filesystem::path cache_dir;
    std::string base_url;
    std::chrono::seconds window{43200};
    download::HttpClient client;
    std::uint64_t cache_budget_bytes = satellite_cache_budget_bytes;
};

struct ElementProviders {
    CelestrakSource celestrak;
    MirrorResolver mirror;
    MirrorResolver satchecker;
};

// Each record with a client of its own. A CelesTrak or SatChecker client that cannot be built
// is HttpClient; the mirror's is Fetch of "HTTP client initialization".
std::expected<ElementProviders, SatelliteError> build_element_providers(const std::filesystem::path& cache_dir);

// `directory` joined with `name`; an absolute name replaces the directory.
std::filesystem::path satellite_cache_file_path(const std::filesystem::path& directory, std::string name);

}  // namespace vantu::satellites::source
