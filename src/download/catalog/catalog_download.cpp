/*
 * Gathers what a catalog fetch needs from the arguments and the environment, then runs it and
 * reduces the result to local paths. The cache root, the client and the server bases are settled
 * in that order, and the first failure ends the call before any bundle request is made. Bad
 * settings and a client that fails to build share one error form.
 */
#include "download/catalog/catalog_download.hpp"

#include "base/result.hpp"
#include "download/bundle/bundle_fetch.hpp"
#include "download/https_settings.hpp"
#include "download/vantu_data_origin.hpp"
#include "platform/environment.hpp"
#include "platform/files/known_folders.hpp"

namespace vantu::download {
namespace {

DownloadError initialization_error(std::string text) {
    return {DownloadError::Fetch{"HTTP client initialization", {HttpErrorKind::other, std::move(text)}}};
}

}  // namespace

std::expected<std::filesystem::path, DownloadError> choose_catalog_cache_root(
    const std::optional<std::filesystem::path>& cache_dir) {
    // An argument wins as given: it is neither checked nor extended with "vantu/catalogs", and
    // neither is the environment's value below.
    if (cache_dir) return *cache_dir;
    // An empty value would put the cache in the working directory: it counts as unset.
    if (auto value = platform::environment_value("VANTU_CACHE_DIR"); value && !value->empty())
        return std::filesystem::path(*value);
    if (auto folder = platform::user_cache_dir()) return *folder / "vantu" / "catalogs";
    return std::unexpected(DownloadError{DownloadError::NoCacheDir{}});
}

std::expected<CatalogBundleBases, DownloadError> catalog_bundle_bases() {
    auto origin = https_origin_setting("VANTU_CATALOG_BUNDLE_BASE", default_vantu_data_origin);
    if (!origin) return std::unexpected(initialization_error(std::move(origin).error()));
    // Both bases hang off one origin, so a changed setting moves the current and the legacy data
    // together.
    return CatalogBundleBases{*origin + "/data/v4", *origin + "/data/v2"};
}

std::expected<HttpClient, DownloadError> build_download_client(const HttpTimeouts& timeouts) {
    auto ca_bundle = ca_bundle_setting();
    if (!ca_bundle) return std::unexpected(initialization_error(std::move(ca_bundle).error()));
    auto client = HttpClient::build({"vantu-download/0.8.0", timeouts, std::move(*ca_bundle)});
    // Only the text is kept; the client's own error kind is replaced by `other`.
    if (!client) return std::unexpected(initialization_error(std::move(client).error().text));
    return std::move(*client);
}

std::expected<std::map<std::string, std::filesystem::path>, DownloadError> fetch_catalog_bundle(
    const CatalogSelection& selection, const std::optional<std::filesystem::path>& cache_dir,
    base::CancelPoll& cancel) {
    std::filesystem::path cache_root = VANTU_TRY(choose_catalog_cache_root(cache_dir));
    HttpClient client = VANTU_TRY(build_download_client());
    CatalogBundleBases bases = VANTU_TRY(catalog_bundle_bases());
    // `bases.current` fills two fields and so is copied, while `legacy` is used once and can be
    // moved. The maximum age of 86,400 seconds is 24 * 60 * 60, one day.
    const CatalogFetchConfig config{std::move(cache_root), bases.current, bases.current, std::move(bases.legacy),
                                    {ManifestPolicy::MaxAge{std::chrono::seconds(86'400)}}, std::move(client), cancel};
    const FetchedBundle bundle = VANTU_TRY(fetch_catalog_files(config, selection));
    std::map<std::string, std::filesystem::path> paths;
    // The map is built from copies of the names and paths, so it stays usable after `bundle` is
    // gone.
    for (const auto& [name, file] : bundle.files) paths.emplace(name, file.path);
    return paths;
}

}  // namespace vantu::download
