#include "satellites/source/element_providers.hpp"

#include "satellites/source/satellite_http_client.hpp"

namespace vantu::satellites::source {
namespace {

// The service's origin and a client, or the cause text of the first that fails.
std::expected<std::pair<std::string, download::HttpClient>, std::string> endpoint(
    std::expected<std::string, std::string> origin, std::string_view path) {
    if (!origin) return std::unexpected(std::move(origin).error());
    auto client = build_satellite_http_client();
    if (!client) return std::unexpected(std::move(client).error());
    return std::pair(*origin + std::string(path), std::move(*client));
}

}  // namespace

std::expected<ElementProviders, SatelliteError> build_element_providers(const std::filesystem::path& cache_dir) {
    auto celestrak = celestrak_source_with_dir(cache_dir);
    if (!celestrak) return std::unexpected(std::move(celestrak).error());
    auto mirror = endpoint(satellite_mirror_origin(), "/satellites/v1");
    if (!mirror)
        return std::unexpected(
            SatelliteError{SatelliteError::Fetch{"HTTP client initialization", std::move(mirror).error()}});
    auto satchecker = endpoint(satchecker_origin(), "/tools/tles-at-epoch/");
    if (!satchecker) return std::unexpected(SatelliteError{SatelliteError::HttpClient{std::move(satchecker).error()}});
    return ElementProviders{
        std::move(*celestrak),
        MirrorResolver{cache_dir, std::move(mirror->first), std::chrono::seconds(43200), std::move(mirror->second)},
        MirrorResolver{cache_dir, std::move(satchecker->first), std::chrono::seconds(43200),
                       std::move(satchecker->second)},
    };
}

std::filesystem::path satellite_cache_file_path(const std::filesystem::path& directory, std::string name) {
    return directory / std::move(name);
}

}  // namespace vantu::satellites::source
