#pragma once

// The two Gaia DR3 TAP services, in the order they are tried.

#include <string>
#include <string_view>

#include "sources/sources_client.hpp"

namespace vantu::sources {

enum class GaiaTapService { esa_archive, gavo_mirror };

struct GaiaTapPaths {
    std::string_view async_path;
    std::string_view source_table;
};

constexpr GaiaTapPaths gaia_tap_paths(GaiaTapService service) {
    if (service == GaiaTapService::esa_archive) return {"/tap-server/tap/async", "gaiadr3.gaia_source"};
    return {"/tap/async", "gaia.dr3lite"};
}

// The service's origin (a setting of the client) followed by its job endpoint.
inline std::string gaia_submit_url(const SourcesClient& client, GaiaTapService service) {
    const std::string& origin =
        service == GaiaTapService::esa_archive ? client.origins.gaia_esa : client.origins.gaia_gavo;
    return origin + std::string(gaia_tap_paths(service).async_path);
}

}  // namespace vantu::sources
