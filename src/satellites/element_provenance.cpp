/*
 * Turns the provider and cache state enumerators into fixed texts, returned as views of string
 * literals that stay valid for the whole run.
 */
#include "satellites/element_provenance.hpp"

namespace vantu::satellites {

std::string_view satellite_provider_text(SatelliteProvider provider) {
    switch (provider) {
        case SatelliteProvider::celestrak_active: return "celestrak-active";
        case SatelliteProvider::vantu_mirror: return "vantu-mirror";
        case SatelliteProvider::iau_satchecker: return "iau-satchecker";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator is not handled.
    return {};
}

std::string_view satellite_cache_state_text(SatelliteCacheState state) {
    switch (state) {
        case SatelliteCacheState::fresh: return "fresh";
        case SatelliteCacheState::downloaded: return "downloaded";
        case SatelliteCacheState::stale_fallback: return "stale-fallback";
        case SatelliteCacheState::cache_only: return "cache-only";
    }
    return {};
}

}  // namespace vantu::satellites
