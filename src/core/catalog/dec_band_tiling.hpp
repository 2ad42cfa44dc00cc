#pragma once

// The sky tiling of every tiled catalog file: n declination bands of equal height from the
// south pole up, each cut into equal right-ascension tiles from 0 eastward, fewer near the
// poles so tiles keep roughly equal areas. Tiles are numbered band after band.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::core::catalog {

struct DecBandTiling {
    std::vector<std::uint32_t> tiles_per_band;
    std::vector<std::uint32_t> band_first_tile;
    std::uint32_t n_bands = 0;
};

// One tile's records in a tiled file: their byte position and how many there are.
struct TileIndexEntry {
    std::uint64_t offset = 0;
    std::uint32_t count = 0;
};

inline constexpr std::size_t tile_index_entry_size = 12;

// Precondition: n_bands >= 1 (readers refuse a count of 0 first).
DecBandTiling dec_band_tile_layout(std::uint32_t n_bands);

std::uint32_t total_tile_count(const DecBandTiling& tiling);

// The band of n_bands that holds a declination; those beyond a pole (and not-a-number) fall
// in the nearest end band.
std::uint32_t dec_band_of(std::uint32_t n_bands, double dec_deg);

// Entry `tile` of a tile index of 12-byte little-endian entries. Precondition: the index
// holds it.
TileIndexEntry read_tile_index_entry(std::span<const std::byte> index, std::size_t tile);

// Every entry of a tile index of 12·k bytes, in order.
std::vector<TileIndexEntry> read_tile_index(std::span<const std::byte> index);

// The first fault of a tile index of `tiles` entries at `index_offset` in `file`, each naming a
// block of count · `record_size` bytes that must lie between the index end and the file end.
enum class TileBlockFault { none, overflows, outside_file };
TileBlockFault check_tile_blocks(std::span<const std::byte> file, std::uint64_t index_offset, std::uint64_t tiles,
                                 std::uint64_t record_size);

// Consecutive tile numbers first .. first + count - 1.
struct TileRun {
    std::uint32_t first;
    std::uint32_t count;
};

// The tiles to search for the circle of `radius_deg` about (ra_deg, dec_deg), band by band
// from the south, each band's tiles in right-ascension order from the cone's western edge
// (wrapping through 0). Every tile the circle touches is listed, some it misses may be;
// none twice. A radius of 180 or more lists every tile in order.
std::vector<std::uint32_t> cone_tile_indices(const DecBandTiling& tiling, double ra_deg, double dec_deg,
                                             double radius_deg);

// The same tiles in the same order as runs, at most two per band.
std::vector<TileRun> cone_tile_runs(const DecBandTiling& tiling, double ra_deg, double dec_deg, double radius_deg);

// visit(records, count) for every tile of the cone in `cone_tile_runs` order, `records`
// pointing at the tile's block in `file`. Precondition: `check_tile_blocks` passed.
template <class Visit>
void for_each_cone_tile(std::span<const std::byte> file, std::size_t index_offset, const DecBandTiling& tiling,
                        double ra_deg, double dec_deg, double radius_deg, Visit visit) {
    const std::span<const std::byte> index = file.subspan(index_offset);
    for (const TileRun& run : cone_tile_runs(tiling, ra_deg, dec_deg, radius_deg)) {
        for (std::uint32_t k = 0; k < run.count; ++k) {
            const TileIndexEntry tile = read_tile_index_entry(index, run.first + k);
            visit(file.data() + tile.offset, std::size_t{tile.count});
        }
    }
}

}  // namespace vantu::core::catalog
