/*
 * Builds the download request for a manifest entry, then fetches that artifact while parsing it.
 * An observer feeds the bytes to a text stream during the transfer; afterwards the stream is
 * finished, its encoding checked, the catalog built and, last of all, the file committed under its
 * final name. Transport errors from the download and from the commit pass through one mapping into
 * satellite errors.
 */
#include "satellites/mirror/mirror_artifact.hpp"

#include "base/result.hpp"
#include "satellites/tle_text_reader.hpp"
#include "satellites/tle_text_stream.hpp"

namespace vantu::satellites::mirror {
namespace {

// Merges several lambdas into one visitor for std::visit; a lambda naming the exact type wins over
// the generic one.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// The verified content is the text parsed: it is read while it downloads rather than read
// back from the file afterwards.
class StreamedParse final : public download::ContentObserver {
public:
    void content(std::string_view bytes) noexcept override { text_.append(bytes); }
    StreamedTleText finish() { return text_.finish(); }

private:
    TleTextStream text_;
};

}  // namespace

download::ArtifactRequest mirror_artifact_request(const SatelliteMirrorEntry& entry, std::string_view base_url) {
    const std::string url = std::string(base_url) + "/" + entry.key;
    download::ArtifactRequest request{url, url, entry.sha256, entry.size_bytes, std::nullopt};
    // The fallbacks matter only for an entry that has not been through validate_mirror_manifest,
    // which refuses a zstd entry lacking either encoded field.
    if (entry.encoding == MirrorEncoding::zstd)
        request.encoded = download::EncodedArtifact{entry.encoded_sha256.value_or(""), entry.encoded_size_bytes.value_or(0)};
    return request;
}

std::expected<SatelliteCatalog, SatelliteError> fetch_mirror_artifact(const source::MirrorResolver& resolver,
                                                                      const download::ArtifactRequest& request,
                                                                      const std::filesystem::path& temp_path,
                                                                      const std::string& url,
                                                                      const std::filesystem::path& final_path,
                                                                      base::CancelPoll& cancel) {
    StreamedParse parse;
    // The result is not yet installed: the file stays at temp_path until commit() below, so every
    // return in between leaves final_path alone.
    auto downloaded = download::download_artifact(resolver.client, request, temp_path, final_path, cancel, &parse);
    if (!downloaded) return std::unexpected(mirror_error_from_download(std::move(downloaded).error()));
    StreamedTleText text = parse.finish();
    // Checked before the records are used, so badly encoded text is reported as such and not as a
    // record error.
    if (text.invalid_utf8)
        return std::unexpected(SatelliteError{SatelliteError::Parse{url, std::move(*text.invalid_utf8)}});
    // The transfer verified the digest.
    SatelliteCatalog catalog = VANTU_TRY(catalog_of_tle_records(std::move(text.read), url, request.sha256));
    // The rename comes last because it makes the file visible to later cache lookups; by now the
    // text has produced a catalog.
    if (auto committed = downloaded->commit(); !committed)
        return std::unexpected(
            mirror_error_from_download(download::io_error("rename", temp_path, committed.error())));
    return catalog;
}

SatelliteError mirror_error_from_download(download::DownloadError error) {
    using D = download::DownloadError;
    using S = SatelliteError;
    // Visited as an lvalue so each handler can move the strings out of its alternative. The
    // generic handler moves nothing, since it calls display() on the whole error.
    return std::visit(
        Overloaded{
            [](D::Io& e) { return S{S::Read{std::move(e.path), std::move(e.source)}}; },
            [](D::Fetch& e) { return S{S::Fetch{std::move(e.url), std::move(e.source.text)}}; },
            [](D::HttpStatus& e) { return S{S::HttpStatus{std::move(e.url), e.status}}; },
            [](D::SizeMismatch& e) {
                return S{S::MirrorManifest{std::move(e.label), "size mismatch: expected " + std::to_string(e.expected) +
                                                                   ", got " + std::to_string(e.actual)}};
            },
            [](D::DigestMismatch& e) {
                return S{S::MirrorDigest{std::move(e.label), std::move(e.expected), std::move(e.actual)}};
            },
            [&error](auto&) { return S{S::MirrorManifest{"vantu-download", error.display()}}; },
        },
        error.value);
}

}  // namespace vantu::satellites::mirror
