#pragma once

// How a resolved element set was obtained: who served it and how the cache served it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::satellites {

enum class SatelliteProvider { celestrak_active, vantu_mirror, iau_satchecker };

enum class SatelliteCacheState { fresh, downloaded, stale_fallback, cache_only };

// "celestrak-active", "vantu-mirror", "iau-satchecker"
std::string_view satellite_provider_text(SatelliteProvider provider);
// "fresh", "downloaded", "stale-fallback", "cache-only"
std::string_view satellite_cache_state_text(SatelliteCacheState state);

struct ElementProvenance {
    std::filesystem::path cache_path;  // the cache file holding the element text
    std::optional<std::string> warning;  // a non-fatal problem met while refreshing
    SatelliteProvider provider;
    SatelliteCacheState cache_state;
};

}  // namespace vantu::satellites
