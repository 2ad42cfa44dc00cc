#include "satellites/source/celestrak_source.hpp"

#include "platform/files/known_folders.hpp"
#include "satellites/source/satellite_http_client.hpp"

namespace vantu::satellites::source {

std::expected<std::filesystem::path, SatelliteError> default_satellite_cache_dir() {
    const auto cache = platform::user_cache_dir();
    if (!cache) return std::unexpected(SatelliteError{SatelliteError::NoCacheDir{}});
    return *cache / "vantu" / "satellites";
}

std::expected<CelestrakSource, SatelliteError> celestrak_source_with_dir(std::filesystem::path cache_dir) {
    const auto client_failure = [](std::string cause) {
        return std::unexpected(SatelliteError{SatelliteError::HttpClient{std::move(cause)}});
    };
    auto origin = celestrak_origin();
    if (!origin) return client_failure(std::move(origin).error());
    auto client = build_satellite_http_client();
    if (!client) return client_failure(std::move(client).error());
    return CelestrakSource{std::move(cache_dir), *origin + "/NORAD/elements/gp.php?GROUP=ACTIVE&FORMAT=JSON",
                           std::move(*client)};
}

}  // namespace vantu::satellites::source
