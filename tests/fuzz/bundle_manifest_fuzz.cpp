// Feeds arbitrary bytes to the bundle manifest reader and its checks. A manifest that loads
// must pass the checks again, name each file once, and list every required file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "download/bundle/bundle_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantu::download;
    const auto document = load_bundle_manifest({reinterpret_cast<const char*>(data), size});
    if (!document) {
        if (document.error().display().empty()) std::abort();
        return 0;
    }
    if (!check_bundle_manifest(*document)) std::abort();
    std::set<std::string_view> names;
    for (const ManifestFile& file : document->files) {
        if (!names.insert(file.name).second || file.bytes == 0 || !check_artifact_path(file.name)) std::abort();
    }
    for (const std::string_view required : required_bundle_files)
        if (!names.contains(required)) std::abort();
    for (const ManifestTransport& transport : document->transports) {
        if (!names.contains(transport.name)) std::abort();
        const ManifestTransport* zstd = zstd_transport_of(*document, transport.name);
        if (transport.encoding == "zstd" && zstd != &transport) std::abort();
    }
    return 0;
}
