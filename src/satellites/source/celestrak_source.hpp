#pragma once

// The settings of one CelesTrak active-set fetch, and the default satellite cache directory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "download/http_client.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::satellites::source {

// 5 GiB, the byte budget of a whole cache directory for every provider.
inline constexpr std::uint64_t satellite_cache_budget_bytes = 5368709120;

struct CelestrakSource {
    std::filesystem::path cache_dir;
    std::string url;  // the GP query of the active set
    download::HttpClient client;
    std::uint64_t cache_budget_bytes = satellite_cache_budget_bytes;
};

// The user cache folder joined with "vantu/satellites" (not created here); NoCacheDir without one.
std::expected<std::filesystem::path, SatelliteError> default_satellite_cache_dir();

// The record for `cache_dir` with a client of its own; a client that cannot be built is HttpClient.
std::expected<CelestrakSource, SatelliteError> celestrak_source_with_dir(std::filesystem::path cache_dir);

}  // namespace vantu::satellites::source
