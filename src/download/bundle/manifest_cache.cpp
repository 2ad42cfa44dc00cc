/*
 * Decides whether a fetch works from the cached manifest or a downloaded one, and keeps the cached
 * copy up to date. obtain_bundle_manifest follows the policy and combines the two sources,
 * read_cached_bundle_manifest and download_bundle_manifest. Both pass the bytes through
 * load_bundle_manifest, so a cached copy is checked again at each read. The file named by
 * cached_manifest_path is the only state shared between calls, and its modification time serves as
 * its age.
 */
#include "download/bundle/manifest_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/files/atomic_file.hpp"
#include "base/digest_hex.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"
#include "download/bundle/temporary_names.hpp"
#include "platform/files/whole_file.hpp"

namespace vantu::download {
namespace {

std::span<const std::byte> as_bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

std::expected<void, DownloadError> store_manifest(const std::filesystem::path& target, std::string_view body) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(io_error("create directory", folder, error));
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems. The unique suffix keeps writers of the same manifest from sharing one temporary
    // file.
    const std::filesystem::path temp =
        folder / ("." + target.filename().native() + ".part-" + process_unique_suffix());
    auto file = base::AtomicFile::create_at(temp, target);
    if (!file) return std::unexpected(io_error("create", temp, file.error()));
    if (auto written = file->write(as_bytes(body)); !written) return std::unexpected(io_error("write", temp, written.error()));
    // The sync comes before the commit so that the final name does not come to stand for contents
    // that have not reached the disk.
    if (auto synced = file->sync(); !synced) return std::unexpected(io_error("sync", temp, synced.error()));
    if (auto committed = file->commit(); !committed) return std::unexpected(io_error("rename", temp, committed.error()));
    return {};
}

// Whether the cached copy's modification time is within `max_age` of now; a time in the
// future counts as fresh. None when there is no copy.
std::expected<std::optional<bool>, DownloadError> is_fresh(const std::filesystem::path& path,
                                                           std::chrono::nanoseconds max_age,
                                                           std::chrono::system_clock::time_point now_time) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Only a missing file counts as "no copy"; other failures, such as a denied folder, are
        // reported as errors.
        if (errno == ENOENT) return std::optional<bool>();
        return std::unexpected(io_error("read metadata for", path, {errno, std::system_category()}));
    }
    using namespace std::chrono;
    const auto modified = seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec);
    const auto now = duration_cast<nanoseconds>(now_time.time_since_epoch());
    // The limit is inclusive: with a max_age of one hour, a copy exactly one hour old is still
    // fresh.
    return std::optional<bool>(modified > now || now - modified <= max_age);
}

}  // namespace

std::filesystem::path cached_manifest_path(const CatalogFetchConfig& config) {
    std::string name;
    if (config.base_url == config.default_base_url) {
        name = "catalog-bundle-v4.json";
    } else if (config.base_url == config.legacy_base_url) {
        name = "catalog-bundle-v2.json";
    } else {
        // The digest covers the exact text of the base, so two spellings of one address get
        // separate cached copies. The 16 digits kept are the first 64 bits.
        name = "catalog-bundle-" + base::digest_hex(base::sha256(as_bytes(config.base_url))).substr(0, 16) + ".json";
    }
    return config.cache_root / "manifests" / name;
}

std::expected<std::optional<BundleManifestDocument>, DownloadError> read_cached_bundle_manifest(
    const CatalogFetchConfig& config) {
    const std::filesystem::path path = cached_manifest_path(config);
    auto content = platform::read_whole_file(path);
    if (!content) {
        if (content.error() == std::errc::no_such_file_or_directory) return std::optional<BundleManifestDocument>();
        return std::unexpected(io_error("read", path, content.error()));
    }
    // A copy that exists but fails parsing or a check is an error here, not "none"; callers that
    // can download instead turn it into "none" themselves.
    return VANTU_TRY(load_bundle_manifest(*content));
}

std::expected<BundleManifestDocument, DownloadError> download_bundle_manifest(const CatalogFetchConfig& config) {
    const std::string url = config.base_url + "/manifest.json";
    auto response = fetch(config.client, {url, std::nullopt}, ReadBody::on_success, manifest_body_cap, config.cancel);
    if (!response) return std::unexpected(DownloadError{DownloadError::Fetch{url, std::move(response).error()}});
    const std::uint16_t status = response->head.status;
    if (status < 200 || status > 299) return std::unexpected(DownloadError{DownloadError::HttpStatus{url, status}});
    // A missing body becomes an empty text, which the JSON reader then refuses.
    const std::string body = response->body.value_or(std::string());
    BundleManifestDocument document = VANTU_TRY(load_bundle_manifest(body));
    // Storing comes after the checks, so a bad response cannot replace a good cached copy. If
    // storing fails, the call fails too, although the document was valid.
    VANTU_TRY(store_manifest(cached_manifest_path(config), body));
    return document;
}

std::expected<BundleManifestDocument, DownloadError> obtain_bundle_manifest(const CatalogFetchConfig& config) {
    // Treats an unreadable or invalid copy like a missing one, for the policies that can turn to
    // the server. Offline does not use it and so reports why the copy was refused.
    const auto read_or_none = [&]() -> std::optional<BundleManifestDocument> {
        auto cached = read_cached_bundle_manifest(config);
        return cached ? std::move(*cached) : std::nullopt;
    };
    return std::visit(
        [&](const auto& policy) -> std::expected<BundleManifestDocument, DownloadError> {
            using Policy = std::decay_t<decltype(policy)>;
            if constexpr (std::is_same_v<Policy, ManifestPolicy::Offline>) {
                auto cached = VANTU_TRY(read_cached_bundle_manifest(config));
                if (!cached)
                    return std::unexpected(
                        DownloadError{DownloadError::OfflineManifestMissing{cached_manifest_path(config)}});
                return std::move(*cached);
            } else if constexpr (std::is_same_v<Policy, ManifestPolicy::PreferCached>) {
                if (auto cached = read_or_none()) return std::move(*cached);
                return download_bundle_manifest(config);
            } else if constexpr (std::is_same_v<Policy, ManifestPolicy::AlwaysDownload>) {
                return download_bundle_manifest(config);
            } else {
                // A missing copy counts as not fresh. A fresh copy that cannot be used falls
                // through to the download, while a failed stat ends the call here.
                if (VANTU_TRY(is_fresh(cached_manifest_path(config), policy.max_age, config.clock())).value_or(false))
                    if (auto cached = read_or_none()) return std::move(*cached);
                auto downloaded = download_bundle_manifest(config);
                if (downloaded) return downloaded;
                // After a failed download a usable copy of any age is better than none. Without
                // one, the caller gets the download's error, not the cache's.
                if (auto stale = read_or_none()) return std::move(*stale);
                return downloaded;
            }
        },
        config.manifest_policy.value);
}

}  // namespace vantu::download
