/*
 * Turns a DownloadError into its display text, chosen by the alternative the variant holds, and
 * provides short builders for the I/O and invalid manifest alternatives.
 */
#include "download/bundle/download_error.hpp"

#include "base/path_display.hpp"

namespace vantu::download {
namespace {

// Gathers the call operators of several lambdas into one object, so overload resolution picks the
// lambda for the held alternative. An alternative without a lambda does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string DownloadError::display() const {
    using E = DownloadError;
    // std::visit needs one return type from every lambda, so those that return a bare literal must
    // state std::string.
    return std::visit(
        Overloaded{
            [](const E::NoCacheDir&) -> std::string {
                return "could not determine a Vantu cache directory; configure one explicitly";
            },
            [](const E::Io& e) { return e.action + " " + base::display_path(e.path) + ": " + e.source; },
            [](const E::Fetch& e) { return "failed to fetch " + e.url + ": " + e.source.text; },
            [](const E::HttpStatus& e) { return e.url + " returned HTTP " + std::to_string(e.status); },
            [](const E::InvalidManifest& e) { return "catalog bundle manifest is invalid: " + e.message; },
            [](const E::ManifestJson& e) { return "catalog bundle manifest is not valid JSON: " + e.message; },
            [](const E::OfflineManifestMissing& e) {
                return "offline mode requires a cached bundle manifest at " + base::display_path(e.path);
            },
            [](const E::SizeMismatch& e) {
                return e.label + " has " + std::to_string(e.actual) + " bytes; expected " + std::to_string(e.expected);
            },
            [](const E::DigestMismatch& e) {
                return e.label + " failed SHA-256 verification: expected " + e.expected + ", got " + e.actual;
            },
        },
        value);
}

// Only the code's message is kept. A caller that treats some codes differently, such as a missing
// file, must test the code before calling this.
DownloadError io_error(std::string action, std::filesystem::path path, const std::error_code& code) {
    return {DownloadError::Io{std::move(action), std::move(path), code.message()}};
}

DownloadError invalid_manifest(std::string message) { return {DownloadError::InvalidManifest{std::move(message)}}; }

}  // namespace vantu::download
