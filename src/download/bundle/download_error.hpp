#pragma once

// The one error of the catalog download and of the downloads that share its steps. Its display
// text is what the Python caller finally sees.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "download/http_error.hpp"

namespace vantu::download {

struct DownloadError {
    struct NoCacheDir {};
    struct Io {
        std::string action;  // a fixed text: "create", "write", "rename", ...
        std::filesystem::path path;
        std::string source;  // the operating system's (or the decoder's) error text
    };
    struct Fetch {
        std::string url;  // or the subject of the failed operation
        HttpError source;
    };
    struct HttpStatus {
        std::string url;
        std::uint16_t status;
    };
    struct InvalidManifest {
        std::string message;
    };
    struct ManifestJson {
        std::string message;
    };
    struct OfflineManifestMissing {
        std::filesystem::path path;
    };
    struct SizeMismatch {
        std::string label;
        std::uint64_t expected, actual;
    };
    struct DigestMismatch {
        std::string label, expected, actual;
    };

    std::variant<NoCacheDir, Io, Fetch, HttpStatus, InvalidManifest, ManifestJson, OfflineManifestMissing,
                 SizeMismatch, DigestMismatch>
        value;

    std::string display() const;
};

DownloadError io_error(std::string action, std::filesystem::path path, const std::error_code& code);
DownloadError invalid_manifest(std::string message);

}  // namespace vantu::download
