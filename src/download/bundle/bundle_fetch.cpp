/*
 * Resolves a selection against the bundle manifest and makes sure each chosen file is in the local
 * cache, returning the paths. Unknown names are rejected before any catalog file is downloaded,
 * then the files are handled one after another. For each one the cache is checked, a lock is taken
 * and the cache is checked again before downloading. The first failure ends the run, and files
 * installed before it stay in the cache.
 */
#include "download/bundle/bundle_fetch.hpp"

#include <algorithm>
#include <set>

#include "base/result.hpp"
#include "download/bundle/artifact_install.hpp"
#include "download/bundle/manifest_cache.hpp"
#include "download/bundle/object_lock.hpp"
#include "download/bundle/temporary_names.hpp"

namespace vantu::download {
namespace {

std::string joined(const std::set<std::string_view>& names) {
    std::string text;
    // The set is ordered, so names are listed alphabetically: b and a give "a, b".
    for (const std::string_view name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::vector<ManifestFile> select_requested_files(const std::vector<ManifestFile>& files,
                                                 const CatalogSelection& selection) {
    std::vector<ManifestFile> selected;
    for (const ManifestFile& file : files) {
        // Without a name set the fixed required list decides. Names that match no entry are passed
        // over silently here, so fetch_catalog_files checks for them first. The result keeps the
        // manifest's order.
        const bool wanted = selection.names ? selection.names->contains(file.name)
                                            : std::find(required_bundle_files.begin(), required_bundle_files.end(),
                                                        file.name) != required_bundle_files.end();
        if (wanted) selected.push_back(file);
    }
    return selected;
}

std::expected<std::filesystem::path, DownloadError> ensure_catalog_file(const CatalogFetchConfig& config,
                                                                        const ManifestFile& file,
                                                                        const ManifestTransport* transport) {
    // The digest is part of the path, so a file whose content changes under the same name gets a
    // new object and the old one is not taken for it.
    const std::filesystem::path object = config.cache_root / "objects" / file.sha256 / file.name;
    // Objects appear only by renaming a verified, synced file: one of the stated size is trusted.
    if (VANTU_TRY(file_has_size(object, file.bytes))) return object;
    // The first look needs no lock, so a cached file costs no waiting. This one is keyed by digest
    // and lives to the end of the function, covering the second look, the download and the
    // install.
    const platform::FileLock lock = VANTU_TRY(acquire_object_lock(config, file.sha256));
    if (VANTU_TRY(file_has_size(object, file.bytes))) return object;  // installed while this waited
    const std::filesystem::path folder = config.cache_root / "partial";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(io_error("create directory", folder, error));
    // The suffix keeps the partial files of different processes apart. Partial and object share
    // cache_root, which matters because a rename works only within one filesystem.
    const std::filesystem::path partial = folder / (file.sha256 + "-" + process_unique_suffix() + "-" + file.name + ".part");
    VANTU_TRY(install_catalog_artifact(config, file, transport, partial, object));
    return object;
}

std::expected<FetchedBundle, DownloadError> fetch_catalog_files(const CatalogFetchConfig& config,
                                                                const CatalogSelection& selection) {
    const BundleManifestDocument manifest = VANTU_TRY(obtain_bundle_manifest(config));
    VANTU_TRY(check_bundle_manifest(manifest));
    // The views point into strings owned by manifest, which must outlive the set.
    std::set<std::string_view> offered;
    for (const ManifestFile& file : manifest.files) offered.insert(file.name);
    if (selection.names) {
        // Collects every missing name first, so one error lists them all beside what is on offer.
        std::set<std::string_view> missing;
        for (const std::string& name : *selection.names)
            if (!offered.contains(name)) missing.insert(name);
        VANTU_RETURN_IF(!missing.empty(), invalid_manifest("requested file(s) unavailable: " + joined(missing) +
                                                           "; the manifest offers: " + joined(offered)));
    }
    const std::vector<ManifestFile> selected = select_requested_files(manifest.files, selection);
    // A name set that is present but empty passes the check above and ends here.
    VANTU_RETURN_IF(selected.empty(), invalid_manifest("nothing matched the requested set"));
    FetchedBundle bundle{manifest.version, {}};
    for (const ManifestFile& file : selected) {
        // The transport may be null, in which case the file is fetched as it is, without decoding.
        std::filesystem::path path = VANTU_TRY(ensure_catalog_file(config, file, zstd_transport_of(manifest, file.name)));
        bundle.files.emplace(file.name, InstalledFile{file.name, file.sha256, std::move(path), file.bytes});
    }
    return bundle;
}

}  // namespace vantu::download
