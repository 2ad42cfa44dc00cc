#pragma once

// The fixed-point codes of star positions and magnitudes in the tiled catalog files.

#include <cstdint>

namespace vantu::core::catalog {

inline double decode_tile_ra(std::uint32_t code) { return 360.0 * (code / 4294967295.0); }
inline double decode_tile_dec(std::uint32_t code) { return -90.0 + 180.0 * (code / 4294967295.0); }
inline float decode_tile_magnitude(std::uint16_t code) { return static_cast<float>(code) / 1000.0f + -3.0f; }

}  // namespace vantu::core::catalog
