/*
 * Turns manifest text into a document whose names, sizes, digests and keys agree with each other,
 * or into the first rule it breaks. load_bundle_manifest parses the text, checks the version and
 * files, and then checks the transports, which refer to files by name and so come last. An error
 * from any step ends the load through VANTU_TRY, so a partly checked document is not handed out.
 * Nothing is kept between calls.
 */
#include "download/bundle/bundle_manifest.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/quoted_text.hpp"
#include "base/result.hpp"
#include "download/bundle/manifest_json_reader.hpp"

namespace vantu::download {
namespace {

constexpr std::string_view v4_prefix = "catalog-bundle-v4-";
constexpr std::string_view v2_prefix = "catalog-bundle-v2-";

// The prefix alone decides, and whatever follows it is accepted: "catalog-bundle-v4-x" gives 4,
// while "catalog-bundle-v3-x" is refused.
std::expected<int, DownloadError> generation_of(std::string_view version) {
    if (version.starts_with(v4_prefix)) return 4;
    if (version.starts_with(v2_prefix)) return 2;
    return std::unexpected(invalid_manifest("unsupported version " + std::string(version) +
                                            "; expected catalog-bundle-v2-* or catalog-bundle-v4-*"));
}

// Capital digits are refused because the digest also appears inside keys that are compared byte
// for byte, so one digest must have one spelling.
bool is_lowercase_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_encoding_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string artifact_key(std::string_view sha256, std::string_view name) {
    return "artifacts/" + std::string(sha256) + "/" + std::string(name);
}

// The sets hold views into the document's own strings, so the document must stay unchanged while
// this runs.
std::expected<void, DownloadError> check_transports(const BundleManifestDocument& document) {
    std::set<std::string_view> names;
    for (const ManifestFile& file : document.files) names.insert(file.name);
    std::set<std::pair<std::string_view, std::string_view>> pairs;
    for (const ManifestTransport& transport : document.transports) {
        const std::string& name = transport.name;
        const std::string& encoding = transport.encoding;
        VANTU_TRY(check_artifact_path(name));
        VANTU_RETURN_IF(!names.contains(name), invalid_manifest("alternate transport references unknown file " + name));
        VANTU_RETURN_IF(!is_encoding_token(encoding),
                        invalid_manifest(name + " has an invalid transport encoding " + base::debug_text(encoding)));
        // A file may have several transports as long as their encodings differ; emplace yields
        // false when the pair is already in the set.
        VANTU_RETURN_IF(!pairs.emplace(name, encoding).second,
                        invalid_manifest(name + " has duplicate " + encoding + " transports"));
        VANTU_RETURN_IF(transport.bytes == 0, invalid_manifest(name + " " + encoding + " transport is empty"));
        // This comes before the prefix is built, so the prefix is known to hold one segment of 64
        // digits between its slashes.
        VANTU_RETURN_IF(!is_lowercase_sha256(transport.sha256),
                        invalid_manifest(name + " " + encoding + " transport has an invalid lowercase SHA-256"));
        const std::string prefix = "artifacts/" + transport.sha256 + "/";
        VANTU_RETURN_IF(!transport.key.starts_with(prefix),
                        invalid_manifest(name + " " + encoding + " transport must use an immutable key below " + prefix));
        // The rest of the key must be a single file name: "a/b" is refused for its slash, and a
        // key that ends right after the prefix is refused as empty.
        const std::string_view filename = std::string_view(transport.key).substr(prefix.size());
        VANTU_TRY(check_artifact_path(filename));
        // For "objects.bin" the key must end in "objects.bin.zst". Other encodings may use any
        // filename that passes the path check.
        VANTU_RETURN_IF(encoding == "zstd" && filename != name + ".zst",
                        invalid_manifest(name + " zstd transport must use filename " + name + ".zst"));
    }
    return {};
}

}  // namespace

std::expected<void, DownloadError> check_artifact_path(std::string_view text) {
    // Names become file names and URL path segments: besides separators and dot names,
    // NUL and control characters are refused.
    const bool safe = !text.empty() && text != "." && text != ".." &&
                      std::none_of(text.begin(), text.end(), [](char c) {
                          // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and
                          // count as below 0x20. As an unsigned byte it is 195 and passes, so
                          // names outside ASCII are allowed.
                          const auto byte = static_cast<unsigned char>(c);
                          return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
                      });
    if (!safe) return std::unexpected(invalid_manifest("unsafe artifact filename: " + base::debug_text(text)));
    return {};
}

std::expected<void, DownloadError> check_bundle_manifest(const BundleManifestDocument& document) {
    const int generation = VANTU_TRY(generation_of(document.version));
    std::set<std::string_view> names;
    for (const ManifestFile& file : document.files) {
        const std::string& name = file.name;
        VANTU_TRY(check_artifact_path(name));
        VANTU_RETURN_IF(file.bytes == 0, invalid_manifest(name + " is empty"));
        VANTU_RETURN_IF(!is_lowercase_sha256(file.sha256), invalid_manifest(name + " has an invalid lowercase SHA-256"));
        if (generation == 2) {
            VANTU_RETURN_IF(file.key.has_value(), invalid_manifest("legacy v2 artifact " + name + " must not define a key"));
        } else {
            const std::string expected = artifact_key(file.sha256, name);
            // An absent key also compares unequal to the expected text, so this one test refuses
            // both a missing and a wrong key.
            VANTU_RETURN_IF(file.key != expected,
                            invalid_manifest("v4 artifact " + name + " must use immutable key " + expected));
        }
        VANTU_RETURN_IF(!names.insert(name).second, invalid_manifest("duplicate file: " + name));
    }
    // Absent required files are gathered into one message, unlike the checks above, which stop at
    // the first fault.
    std::string missing;
    for (const std::string_view required : required_bundle_files) {
        if (names.contains(required)) continue;
        if (!missing.empty()) missing += ", ";
        missing += required;
    }
    VANTU_RETURN_IF(!missing.empty(), invalid_manifest("catalog bundle v" + std::to_string(generation) +
                                                       " is incomplete; missing: " + missing));
    return {};
}

std::expected<BundleManifestDocument, DownloadError> load_bundle_manifest(std::string_view data) {
    auto document = read_manifest_json(data);
    if (!document) return std::unexpected(DownloadError{DownloadError::ManifestJson{std::move(document).error()}});
    VANTU_TRY(check_bundle_manifest(*document));
    // The version was accepted just above, so generation_of cannot fail here; an expected equals 2
    // only when it holds that value.
    VANTU_RETURN_IF(generation_of(document->version) == 2 && !document->transports.empty(),
                    invalid_manifest("legacy v2 manifests must not define alternate transports"));
    VANTU_TRY(check_transports(*document));
    return std::move(*document);
}

// The pointer leads into document.transports and is valid only while that document lives and its
// vector is unchanged. A loaded manifest has at most one match, since duplicate pairs are refused.
const ManifestTransport* zstd_transport_of(const BundleManifestDocument& document, std::string_view name) {
    const auto found = std::find_if(document.transports.begin(), document.transports.end(),
                                    [&](const ManifestTransport& t) { return t.name == name && t.encoding == "zstd"; });
    return found == document.transports.end() ? nullptr : &*found;
}

}  // namespace vantu::download
