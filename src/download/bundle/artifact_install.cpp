/*
 * Turns a manifest entry into a download request, then puts the verified result at its object path
 * by a rename. The target is looked at again after the transfer, since that can take long enough
 * for another download to install the same object.
 */
#include "download/bundle/artifact_install.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/result.hpp"
#include "download/bundle/artifact_download.hpp"
#include "download/form_encoding.hpp"

namespace vantu::download {

std::expected<bool, DownloadError> file_has_size(const std::filesystem::path& path, std::uint64_t bytes) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // A missing path is an ordinary answer; other failures, such as denied permission, are
        // passed on so that they are not mistaken for absence.
        if (errno == ENOENT) return false;
        return std::unexpected(io_error("read metadata for", path, {errno, std::system_category()}));
    }
    return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == bytes;
}

std::expected<void, DownloadError> install_catalog_artifact(const CatalogFetchConfig& config, const ManifestFile& file,
                                                            const ManifestTransport* transport,
                                                            const std::filesystem::path& partial,
                                                            const std::filesystem::path& object) {
    // The transport's key comes first, then the entry's own key, then its plain name.
    const std::string& key = transport != nullptr ? transport->key : file.key ? *file.key : file.name;
    // Digest and length here describe the decoded content even when a transport is used; the
    // transport's own pair goes into encoded.
    ArtifactRequest request{file.name, config.base_url + "/" + encode_path_segments(key), file.sha256, file.bytes,
                            std::nullopt};
    if (transport != nullptr) request.encoded = EncodedArtifact{transport->sha256, transport->bytes};
    base::AtomicFile downloaded = VANTU_TRY(download_artifact(config.client, request, partial, object, config.cancel));

    const std::filesystem::path folder = object.parent_path();
    std::error_code error;
    // The rename needs this folder; one that already exists is not an error.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(io_error("create directory", folder, error));
    if (VANTU_TRY(file_has_size(object, file.bytes))) {
        // A partial file that cannot be removed is reported as a failure although the object is in
        // place.
        if (auto removed = downloaded.discard(); !removed) return std::unexpected(io_error("remove", partial, removed.error()));
        return {};
    }
    if (auto committed = downloaded.commit(); !committed)
        return std::unexpected(io_error("rename", partial, committed.error()));
    return {};
}

}  // namespace vantu::download
