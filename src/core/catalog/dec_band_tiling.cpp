/*
 * Cuts the sky into declination bands of numbered tiles, reads the index that gives each tile's
 * block in a file, and picks the tiles a search circle may touch. The layout follows from the band
 * count alone; cone_tile_runs combines it with dec_band_of to turn a circle into runs of tile
 * numbers. Those numbers are positions in the tile index. Index entries are read without bounds
 * checks, so check_tile_blocks has to pass before any offset is followed.
 */
#include "core/catalog/dec_band_tiling.hpp"

#include <algorithm>
#include <cmath>

#include "base/angle_units.hpp"
#include "base/little_endian.hpp"
#include "base/saturating_cast.hpp"

namespace vantu::core::catalog {
namespace {

// Right-ascension half width that bounds the cone within a band. r / cos of the band's
// outer edge is no bound near the poles or for wide cones, so the cone's own widest extent
// (the whole circle of right ascension once it reaches a pole) is taken when larger.
double band_half_width(double radius_deg, double dec_deg, double band_south_edge, double band_height) {
    const double e1 = band_south_edge;
    const double e2 = e1 + band_height;
    // Capped just short of the pole so that the cosine below cannot reach zero.
    const double outer = std::min(std::max(std::fabs(e1), std::fabs(e2)), 89.999);
    const double edge_width = radius_deg / std::cos(base::radians(outer));
    double cone_width = 180.0;
    if (std::fabs(dec_deg) + radius_deg < 90.0) {
        // Half width of the meridians tangent to the circle. At declination 60 and radius 10 the
        // ratio is 0.1736 / 0.5 = 0.347, so 20.3 degrees, more than the 10 / 0.5 = 20 that a band
        // edge at 60 gives.
        const double ratio = std::sin(base::radians(radius_deg)) / std::cos(base::radians(dec_deg));
        cone_width = std::fabs(base::degrees(std::asin(std::clamp(ratio, -1.0, 1.0))));
    }
    return std::fmax(edge_width, cone_width);
}

}  // namespace

DecBandTiling dec_band_tile_layout(std::uint32_t n_bands) {
    DecBandTiling tiling;
    tiling.n_bands = n_bands;
    tiling.tiles_per_band.resize(n_bands);
    tiling.band_first_tile.resize(n_bands);
    const double height = 180.0 / n_bands;
    std::uint32_t first = 0;
    for (std::uint32_t band = 0; band < n_bands; ++band) {
        const double centre = (band + 0.5) * height - 90.0;
        // Four bands are 45 degrees high, with centres at ±67.5 and ±22.5. k is then 3.06 and
        // 7.39, giving 4, 8, 8, 4 tiles whose first numbers are 0, 4, 12, 20.
        const double k = std::max(std::cos(base::radians(centre)), 0.000001) * 360.0 / height;
        tiling.tiles_per_band[band] = std::max<std::uint32_t>(base::saturating_cast<std::uint32_t>(std::ceil(k)), 1);
        tiling.band_first_tile[band] = first;
        first += tiling.tiles_per_band[band];
    }
    return tiling;
}

std::uint32_t dec_band_of(std::uint32_t n_bands, double dec_deg) {
    // Declination 90 with 4 bands computes 4, one past the end, and is pulled back to band 3. A
    // band count of 0 would wrap the limit.
    return std::min(base::saturating_cast<std::uint32_t>((dec_deg + 90.0) / 180.0 * n_bands), n_bands - 1);
}

std::uint32_t total_tile_count(const DecBandTiling& tiling) {
    return tiling.band_first_tile.back() + tiling.tiles_per_band.back();
}

TileIndexEntry read_tile_index_entry(std::span<const std::byte> index, std::size_t tile) {
    // Entries are packed as an 8-byte offset and a 4-byte count, so the stride is the constant 12
    // and not the size of the struct, which may be padded.
    const std::byte* at = index.data() + tile * tile_index_entry_size;
    return {base::load_little_endian<std::uint64_t>(at), base::load_little_endian<std::uint32_t>(at + 8)};
}

std::vector<TileIndexEntry> read_tile_index(std::span<const std::byte> index) {
    std::vector<TileIndexEntry> entries(index.size() / tile_index_entry_size);
    for (std::size_t tile = 0; tile < entries.size(); ++tile) entries[tile] = read_tile_index_entry(index, tile);
    return entries;
}

TileBlockFault check_tile_blocks(std::span<const std::byte> file, std::uint64_t index_offset, std::uint64_t tiles,
                                 std::uint64_t record_size) {
    const std::uint64_t index_end = index_offset + tile_index_entry_size * tiles;
    const std::span<const std::byte> index = file.subspan(index_offset);
    for (std::uint64_t t = 0; t < tiles; ++t) {
        const TileIndexEntry entry = read_tile_index_entry(index, t);
        std::uint64_t end;
        // Both steps are checked for wrapping, since a wrapped end could look small enough to pass
        // the file-size test below.
        if (__builtin_mul_overflow(record_size, std::uint64_t{entry.count}, &end) ||
            __builtin_add_overflow(entry.offset, end, &end))
            return TileBlockFault::overflows;
        // An entry with no records is held to the same limits: its offset must still lie between
        // the index end and the file end.
        if (entry.offset < index_end || end > file.size()) return TileBlockFault::outside_file;
    }
    return TileBlockFault::none;
}

std::vector<TileRun> cone_tile_runs(const DecBandTiling& tiling, double ra_deg, double dec_deg, double radius_deg) {
    const std::uint32_t n = tiling.n_bands;
    const double height = 180.0 / n;
    const double d_lo = std::fmax(dec_deg - radius_deg, -90.0);
    const double d_hi = std::fmin(dec_deg + radius_deg, 90.0);
    const bool south = dec_deg - radius_deg <= -90.0;
    const bool north = dec_deg + radius_deg >= 90.0;
    const std::uint32_t band_lo = dec_band_of(n, d_lo);
    const std::uint32_t band_hi = dec_band_of(n, d_hi);
    std::vector<TileRun> runs;
    for (std::uint32_t band = band_lo; band <= band_hi; ++band) {
        const std::uint32_t count = tiling.tiles_per_band[band];
        const std::uint32_t first = tiling.band_first_tile[band];
        const double half_width = band_half_width(radius_deg, dec_deg, band * height - 90.0, height);
        // When the circle reaches a pole it crosses every meridian there, so that end band is
        // taken whole.
        const bool whole_band = half_width >= 180.0 || (north && band == band_hi) || (south && band == band_lo);
        const double width = 360.0 / count;
        double west = std::fmod(ra_deg - half_width, 360.0);
        if (west < 0.0) west += 360.0;
        // A tiny negative west can round to exactly 360 after the addition above, which would give
        // column `count`; the remainder brings it back to 0.
        const std::uint32_t start = base::saturating_cast<std::uint32_t>(west / width) % count;
        // The extra tile covers a western edge that falls inside a tile. With 8 tiles of 45
        // degrees, right ascension 10 and half width 30, west is 340, start 7 and span 2 + 1 = 3,
        // so the runs are column 7 and then columns 0 and 1. The sum is 64-bit because the cast
        // may already sit at the 32-bit maximum.
        const std::uint64_t span = std::uint64_t{base::saturating_cast<std::uint32_t>(std::ceil(2.0 * half_width / width))} + 1;
        // A span of `count` or more would wrap onto its own start and list a tile twice.
        if (whole_band || span >= count) {
            runs.push_back({first, count});
        } else if (start + span <= count) {
            runs.push_back({first + start, static_cast<std::uint32_t>(span)});
        } else {
            // Through right ascension 0: the band's last columns, then its first.
            runs.push_back({first + start, count - start});
            runs.push_back({first, static_cast<std::uint32_t>(start + span - count)});
        }
    }
    return runs;
}

std::vector<std::uint32_t> cone_tile_indices(const DecBandTiling& tiling, double ra_deg, double dec_deg,
                                             double radius_deg) {
    std::vector<std::uint32_t> tiles;
    for (const TileRun& run : cone_tile_runs(tiling, ra_deg, dec_deg, radius_deg)) {
        for (std::uint32_t k = 0; k < run.count; ++k) tiles.push_back(run.first + k);
    }
    return tiles;
}

}  // namespace vantu::core::catalog
