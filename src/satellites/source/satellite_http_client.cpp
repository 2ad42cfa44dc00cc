#include "satellites/source/satellite_http_client.hpp"

#include "download/https_settings.hpp"
#include "download/vantu_data_origin.hpp"

namespace vantu::satellites::source {

std::expected<download::HttpClient, std::string> build_satellite_http_client() {
    auto ca_bundle = download::ca_bundle_setting();
    if (!ca_bundle) return std::unexpected(std::move(ca_bundle).error());
    download::HttpClientSettings settings{satellite_user_agent,
                                          {std::chrono::seconds(30), std::chrono::seconds(120)},
                                          std::move(*ca_bundle)};
    auto client = download::HttpClient::build(std::move(settings));
    if (!client) return std::unexpected(std::move(client).error().text);
    return std::move(*client);
}

std::expected<std::string, std::string> celestrak_origin() {
    return download::https_origin_setting("VANTU_CELESTRAK_HOST", "https://celestrak.org");
}

std::expected<std::string, std::string> satellite_mirror_origin() {
    return download::https_origin_setting("VANTU_SATELLITE_MIRROR_HOST", download::default_vantu_data_origin);
}

std::expected<std::string, std::string> satchecker_origin() {
    return download::https_origin_setting("VANTU_SATCHECKER_HOST", "https://satchecker.cps.iau.org");
}

}  // namespace vantu::satellites::source
