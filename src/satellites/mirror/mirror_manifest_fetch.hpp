#pragma once

// The mirror's manifest requested, read within 16 MiB, parsed and checked.

#include <cstdint>
#include <expected>
#include <string>

#include "base/progress.hpp"
#include "satellites/mirror/mirror_manifest.hpp"
#include "satellites/satellite_error.hpp"
#include "satellites/source/element_providers.hpp"

namespace vantu::satellites::mirror {

inline constexpr std::uint64_t mirror_manifest_limit_bytes = 16777216;

struct FetchedMirrorManifest {
    SatelliteMirrorManifest manifest;
    std::string url;
};

// GET "{base}/manifest.json"; every failure names that URL.
std::expected<FetchedMirrorManifest, SatelliteError> fetch_mirror_manifest(const source::MirrorResolver& resolver,
                                                                           base::CancelPoll& cancel);

}  // namespace vantu::satellites::mirror
