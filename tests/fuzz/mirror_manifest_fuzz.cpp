// libFuzzer target: the bytes as a satellite mirror manifest, read, checked and searched for a
// snapshot; a manifest that passes the checks must have keys of its own digest and ordered
// times. Built by `make fuzz` only.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "satellites/mirror/mirror_manifest.hpp"

using namespace vantu::satellites::mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = read_mirror_manifest_json({reinterpret_cast<const char*>(data), size});
    if (!manifest) {
        if (manifest.error().empty()) std::abort();
        return 0;
    }
    if (!validate_mirror_manifest(*manifest, "fuzz")) return 0;
    double previous = -1e300;
    for (const SatelliteMirrorEntry& entry : manifest->snapshots) {
        const auto time = parse_mirror_query_time(entry);
        if (!time || !(*time > previous) || entry.key != mirror_artifact_key(entry)) std::abort();
        if (entry.size_bytes == 0 || entry.size_bytes > mirror_snapshot_max_bytes) std::abort();
        previous = *time;
    }
    const auto chosen = nearest_mirror_snapshot(manifest->snapshots, 1.5e9, std::chrono::hours(12));
    if (!chosen) std::abort();
    return 0;
}
