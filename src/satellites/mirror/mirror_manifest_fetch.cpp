/*
 * Requests the manifest under the resolver's base URL and lets it through only after status, JSON
 * and content checks have passed, in that order.
 */
#include "satellites/mirror/mirror_manifest_fetch.hpp"

#include "base/result.hpp"
#include "satellites/cache/limited_body.hpp"

namespace vantu::satellites::mirror {

std::expected<FetchedMirrorManifest, SatelliteError> fetch_mirror_manifest(const source::MirrorResolver& resolver,
                                                                           base::CancelPoll& cancel) {
    std::string url = resolver.base_url + "/manifest.json";
    auto response = VANTU_TRY(cache::read_limited_body(resolver.client, {url, std::nullopt}, {url, url},
                                                       mirror_manifest_limit_bytes, cancel));
    // Checked before parsing, so an error page is reported by its status and not as malformed
    // JSON.
    if (response.head.status < 200 || response.head.status > 299)
        return std::unexpected(SatelliteError{SatelliteError::HttpStatus{url, response.head.status}});
    auto manifest = read_mirror_manifest_json(*response.body);
    if (!manifest)
        return std::unexpected(SatelliteError{SatelliteError::MirrorManifest{url, std::move(manifest).error()}});
    VANTU_TRY(validate_mirror_manifest(*manifest, url));
    // The URL is moved only here, because each error above still needs it.
    return FetchedMirrorManifest{std::move(*manifest), std::move(url)};
}

}  // namespace vantu::satellites::mirror
