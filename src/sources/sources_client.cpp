/*
 * Builds the client from three archive origins, a CA bundle setting and the timings, and stops at
 * the first of them that cannot be had. A setting's text and an HTTP build error both leave as a
 * `Fetch` error through the two helpers, so callers meet a single shape of failure.
 */
#include "sources/sources_client.hpp"

#include "download/https_settings.hpp"

namespace vantu::sources {
namespace {

SourcesError initialization_error(download::HttpError error) {
    return {SourcesError::Fetch{"HTTP client initialization", std::move(error)}};
}

// A setting has just a text to report, so it gets the kind `other`, which keeps is_cancelled()
// false for it.
SourcesError bad_setting(std::string text) {
    return initialization_error({download::HttpErrorKind::other, std::move(text)});
}

}  // namespace

std::expected<SourcesClient, SourcesError> build_sources_http_client(const SourcesTimings& timings) {
    auto esa = download::https_origin_setting("VANTU_GAIA_ESA_BASE", "https://gea.esac.esa.int");
    if (!esa) return std::unexpected(bad_setting(std::move(esa).error()));
    auto gavo = download::https_origin_setting("VANTU_GAIA_GAVO_BASE", "https://dc.g-vo.org");
    if (!gavo) return std::unexpected(bad_setting(std::move(gavo).error()));
    auto vizier = download::https_origin_setting("VANTU_VIZIER_BASE", "https://tapvizier.cds.unistra.fr");
    if (!vizier) return std::unexpected(bad_setting(std::move(vizier).error()));
    auto ca_bundle = download::ca_bundle_setting();
    if (!ca_bundle) return std::unexpected(bad_setting(std::move(ca_bundle).error()));
    auto http = download::HttpClient::build({"vantu-sources/0.4.0", timings.http, std::move(*ca_bundle)});
    if (!http) return std::unexpected(initialization_error(std::move(http).error()));
    // note() calls through this pointer unchecked, so dropping notes takes a callable that does
    // nothing, not a null pointer or an empty function.
    return SourcesClient{std::move(*http), std::make_shared<const NoteSink>([](const SourcesNote&) {}),
                         ArchiveOrigins{std::move(*esa), std::move(*gavo), std::move(*vizier)}, timings.jobs};
}

}  // namespace vantu::sources
