#pragma once

// The two Gaia DR3 TAP services, in the order they are tried.

#include <string>
#include <string_view>

#include "sources/sources_client.hpp"

namespace vantu::sources {

enum class GaiaTapService { esa_archive, gavo_mirror };

struct GaiaTapPaths {
    std::string_view async_path;
    std::string_view sync_path;
    std::string_view source_table;
    std::string_view distance_table;  // the EDR3 geometric distances, joined on source_id
};

constexpr GaiaTapPaths gaia_tap_paths(GaiaTapService service) {
    if (service == GaiaTapService::esa_archive)
        return {"/tap-server/tap/async", "/tap-server/tap/sync", "gaiadr3.gaia_source", "external.gaiaedr3_distance"};
    return {"/tap/async", "/tap/sync", "gaia.dr3lite", "gedr3dist.main"};
}

// The service's origin (a setting of the client) followed by `path`.
inline std::string gaia_url(const SourcesClient& client, GaiaTapService service, std::string_view path) {
    const std::string& origin =
        service == GaiaTapService::esa_archive ? client.origins.gaia_esa : client.origins.gaia_gavo;
    return origin + std::string(path);
}

// The service's job endpoint.
inline std::string gaia_submit_url(const SourcesClient& client, GaiaTapService service) {
    return gaia_url(client, service, gaia_tap_paths(service).async_path);
}

}  // namespace vantu::sources
