#pragma once

// Completing one channel of a tile grid whose fits left some tiles without a value: invalid
// tiles take the mean of the valid tiles of their 3 x 3 neighbourhood (clipped to the grid,
// the tile itself included), round after round, and the local-background offsets are then
// box-smoothed over the same neighbourhoods.

#include <cstdint>
#include <optional>
#include <span>

namespace vantu::stacking {

// A tile's fitted value for one channel, or none; the entries of all channels interleave as
// a NormalizationMap's coefficients do.
using TileEntry = std::optional<float>;

// Fills every invalid tile of `channel` from its neighbours; a channel without one valid tile
// takes `fallback` everywhere.
void fill_invalid_normalization_tiles(std::span<TileEntry> entries, std::uint64_t tiles_x, std::uint64_t tiles_y,
                                      std::uint64_t channels, std::uint64_t channel, float fallback);

// Fills as above, then sets every tile to the mean of its neighbourhood.
void fill_missing_normalization_tiles(std::span<TileEntry> entries, std::uint64_t tiles_x, std::uint64_t tiles_y,
                                      std::uint64_t channels, std::uint64_t channel, float fallback);

}  // namespace vantu::stacking
