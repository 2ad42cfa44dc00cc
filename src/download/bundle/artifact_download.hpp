#pragma once

// One published artifact fetched over HTTPS into a partial file, proven while it streams to be
// exactly what the manifest describes: its length and its SHA-256 (and, for a zstd body, the
// length and SHA-256 of the bytes received). Shared by the catalog cache and the satellite
// mirror.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/atomic_file.hpp"
#include "base/progress.hpp"
#include "download/bundle/download_error.hpp"
#include "download/http_client.hpp"

namespace vantu::download {

// The body as the server sends it, when it is a zstd stream of the content.
struct EncodedArtifact {
    std::string sha256;
    std::uint64_t bytes = 0;
};

struct ArtifactRequest {
    std::string label;   // the name messages use
    std::string url;
    std::string sha256;  // of the delivered (decoded) content
    std::uint64_t bytes = 0;
    std::optional<EncodedArtifact> encoded;
};

// Sees the delivered (decoded) content as it is written, chunk by chunk in order, so that a
// caller can read it while the transfer runs; what it sees counts only once the download
// succeeds.
class ContentObserver {
public:
    virtual void content(std::string_view bytes) noexcept = 0;

protected:
    ~ContentObserver() = default;
};

// "{name} (zstd transport)": the label of every check on a zstd body's received bytes.
std::string describe_zstd_transport(std::string_view name);

// Fetches `request` into a file created at `partial` (destined for `destination`). On success
// the file holds the verified content, synced to the device, ready to be committed; on
// failure, and whenever the result is dropped uncommitted, the partial file is removed.
// `observer`, when given, sees every chunk of content written.
std::expected<base::AtomicFile, DownloadError> download_artifact(const HttpClient& client,
                                                                 const ArtifactRequest& request,
                                                                 const std::filesystem::path& partial,
                                                                 const std::filesystem::path& destination,
                                                                 base::CancelPoll& cancel,
                                                                 ContentObserver* observer = nullptr);

}  // namespace vantu::download
