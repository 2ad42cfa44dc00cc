/*
 * Checks a tiled star file's layout against its length at opening, then answers cone queries from
 * the mapped bytes. Row and column files share the checks and the scan, and differ only in the
 * header's size and in where a star's codes lie. A query walks the tiles the cone may touch, tests
 * each candidate's angular distance and offers the survivors to one selection shared by the whole
 * scan. As that selection fills with bright stars, later tiles can be left after fewer reads.
 */
#include "core/catalog/star_tile_catalog.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/angle_units.hpp"
#include "base/little_endian.hpp"
#include "core/catalog/brightest_stars.hpp"
#include "core/catalog/tile_star_codes.hpp"

namespace vantu::core::catalog {
namespace {

// The star count at bytes 20 to 27 ends this header; the column layout adds a two-byte label
// length at 28.
constexpr std::size_t v1_header_size = 28;
constexpr std::size_t v2_fixed_header_size = 30;
constexpr std::uint32_t max_band_count = 4096;
// Four bytes of ra, four of dec and two of magnitude. Both layouts spend the same ten bytes per
// star, so a tile's extent does not depend on the layout.
constexpr std::size_t star_record_size = 10;

// Where one tile's three codes of star i lie in either layout.
struct TileRecords {
    // Points at the tile's first byte inside the map and owns nothing, so it must not outlive the
    // catalog.
    const std::byte* base;
    std::uint32_t count;
    StarTileLayout layout;

    const std::byte* ra_code(std::uint32_t i) const {
        // For star 3 of a tile of 100, rows put ra, dec and magnitude at bytes 30, 34 and 38, and
        // columns put them at 12, 412 and 806. The offsets are formed in std::size_t, because a
        // 32-bit product could wrap for a large tile.
        return layout == StarTileLayout::Rows ? base + star_record_size * i : base + 4 * std::size_t{i};
    }
    const std::byte* dec_code(std::uint32_t i) const {
        return layout == StarTileLayout::Rows ? base + star_record_size * i + 4
                                              : base + 4 * std::size_t{count} + 4 * std::size_t{i};
    }
    const std::byte* mag_code(std::uint32_t i) const {
        return layout == StarTileLayout::Rows ? base + star_record_size * i + 8
                                              : base + 8 * std::size_t{count} + 2 * std::size_t{i};
    }
};

// Where the file's last stars end: the end of the furthest tile that holds any, or of the
// index when none does. None when a tile's end lies beyond 64-bit lengths.
std::optional<std::uint64_t> described_length(std::span<const std::byte> index, std::uint32_t tiles,
                                              std::uint64_t index_end) {
    std::uint64_t length = index_end;
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        const TileIndexEntry entry = read_tile_index_entry(index, tile);
        // An empty tile's offset is never used, so it may hold any value without spoiling the
        // length.
        if (entry.count == 0) continue;
        std::uint64_t end;
        // Ten times a 32-bit count fits easily in 64 bits; only adding the offset from the file
        // can overflow.
        if (__builtin_add_overflow(entry.offset, star_record_size * std::uint64_t{entry.count}, &end))
            return std::nullopt;
        // Taking the maximum makes the order in which tiles are stored irrelevant.
        length = std::max(length, end);
    }
    return length;
}

}  // namespace

std::expected<StarTileCatalog, CatalogIoError> StarTileCatalog::open(const std::filesystem::path& path) {
    auto map = platform::ReadOnlyMemoryMap::open(path);
    if (!map) return std::unexpected(system_io_error(std::move(map).error()));
    return from_map(std::move(*map));
}

std::expected<StarTileCatalog, CatalogIoError> StarTileCatalog::from_map(platform::ReadOnlyMemoryMap map) {
    const std::byte* file = map.bytes().data();
    const std::uint64_t length = map.size();
    // Covers the reads up to byte 27 that both layouts need; the longer column header is checked
    // once the magic is known.
    if (length < v1_header_size) {
        return std::unexpected(invalid_catalog_data("file too short for a vantu star tile file"));
    }
    StarTileLayout layout;
    if (std::memcmp(file, "VANTUST1", 8) == 0) {
        layout = StarTileLayout::Rows;
    } else if (std::memcmp(file, "VANTUST2", 8) == 0) {
        layout = StarTileLayout::Columns;
    } else {
        return std::unexpected(invalid_catalog_data("not a vantu star tile file"));
    }
    const auto n_bands = base::load_little_endian<std::uint32_t>(file + 8);
    // The count comes from the file, so it is bounded before a tiling is built from it.
    if (n_bands < 1 || n_bands > max_band_count) {
        return std::unexpected(invalid_catalog_data("implausible band count " + std::to_string(n_bands)));
    }
    DecBandTiling tiling = dec_band_tile_layout(n_bands);
    std::uint64_t header_size = v1_header_size;
    if (layout == StarTileLayout::Columns) {
        if (length < v2_fixed_header_size) return std::unexpected(invalid_catalog_data("truncated header"));
        const std::uint64_t label_length = base::load_little_endian<std::uint16_t>(file + 28);
        if (length < label_length + v2_fixed_header_size) {
            return std::unexpected(invalid_catalog_data("truncated header"));
        }
        // Rounds up to a multiple of 8: a 5-byte label ends at 35, so the index starts at 40.
        header_size = (v2_fixed_header_size + label_length + 7) / 8 * 8;
    }
    // At most 4096 bands of at most 8192 tiles each: no overflow in 64 bits.
    const std::uint32_t tiles = total_tile_count(tiling);
    const std::uint64_t index_size = tile_index_entry_size * std::uint64_t{tiles};
    // Must precede the subspan below, which is undefined for an offset past the end of the map.
    if (header_size + index_size > length) return std::unexpected(invalid_catalog_data("truncated index"));
    // A file cut short (or run on) would still answer, with stars missing and no word said.
    const auto expected_length = described_length(map.bytes().subspan(header_size), tiles, header_size + index_size);
    if (!expected_length) return std::unexpected(invalid_catalog_data("tile index points beyond any file length"));
    // Equality also shows that each tile with stars ends inside the file, which lets cone_query
    // read star codes without further bounds checks.
    if (length != *expected_length) {
        return std::unexpected(invalid_catalog_data("file length is " + std::to_string(length) + ", expected " +
                                                    std::to_string(*expected_length)));
    }
    // Taken from the header as it stands, not compared with the sum of the tile counts.
    const auto star_count = base::load_little_endian<std::uint64_t>(file + 20);
    return StarTileCatalog(std::move(map), std::move(tiling), header_size, layout, star_count);
}

TileIndexEntry StarTileCatalog::tile_entry(std::uint32_t tile) const {
    return read_tile_index_entry(map_.bytes().subspan(index_offset_), tile);
}

std::vector<CatalogStar> StarTileCatalog::cone_query(double ra_deg, double dec_deg, double radius_deg,
                                                     std::size_t limit) const {
    // With this case gone, the selection is built with room for at least one star.
    if (limit == 0) return {};
    BrightestStars selection(limit);
    const double sin_dec0 = std::sin(base::radians(dec_deg));
    const double cos_dec0 = std::cos(base::radians(dec_deg));
    const double ra0 = base::radians(ra_deg);
    // The cosine falls from 0 to 180 degrees, so distances can be compared by cosine without an
    // arc cosine. For a radius of 60 degrees and a star 30 degrees away, 0.5 <= 0.866 keeps the
    // star.
    const double cos_radius = std::cos(base::radians(radius_deg));
    // Beyond 180 degrees the cosine rises again: a radius of 270 would give 0 and admit only half
    // the sky, so the distance test is skipped.
    const bool whole_sky = radius_deg >= 180.0;
    const auto scan_tile = [&](std::uint32_t tile) {
        const TileIndexEntry entry = tile_entry(tile);
        // Opening checked every tile that holds stars; an empty one may point anywhere.
        if (entry.count == 0) return;
        const TileRecords records{map_.bytes().data() + entry.offset, entry.count, layout_};
        for (std::uint32_t i = 0; i < entry.count; ++i) {
            // The magnitude is decoded before the position because it alone can end the tile. The
            // return below leaves only this tile's scan; the next tile may still start with
            // brighter stars.
            const float mag = decode_tile_magnitude(base::load_little_endian<std::uint16_t>(records.mag_code(i)));
            // Stars are stored brightest first: none after this one can be kept.
            if (selection.full() && !selection.beats_faintest(mag)) return;
            const CatalogStar star{decode_tile_ra(base::load_little_endian<std::uint32_t>(records.ra_code(i))),
                                   decode_tile_dec(base::load_little_endian<std::uint32_t>(records.dec_code(i))), mag};
            if (!whole_sky) {
                const double dec = base::radians(star.dec);
                const double cos_distance =
                    std::sin(dec) * sin_dec0 + std::cos(dec) * cos_dec0 * std::cos(base::radians(star.ra) - ra0);
                // Written so that a not-a-number radius or position admits nothing.
                if (!(cos_radius <= cos_distance)) continue;
            }
            selection.offer(star);
        }
    };
    // Runs keep the list of a wide cone small; they hold the tiles in cone_tile_indices order.
    for (const TileRun& run : cone_tile_runs(tiling_, ra_deg, dec_deg, radius_deg)) {
        // A run stands for consecutive tile numbers, from `first` up to but not including `first +
        // count`.
        for (std::uint32_t k = 0; k < run.count; ++k) scan_tile(run.first + k);
    }
    return selection.take_sorted();
}

}  // namespace vantu::core::catalog
