/*
 * Selects the stars of a memory-mapped, tiled file that lie in a cone and are bright enough.
 * Validation checks the header, the tile index and the tile blocks against the file length and
 * yields the tiling and the index offset. Selection then reads columns by computed offsets without
 * checking them again, so it needs the layout that validation returned for the same bytes. The
 * function that takes a path runs these steps in order.
 */
#include "core/catalog/photometry_catalog.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "base/little_endian.hpp"
#include "core/catalog/cone_membership.hpp"
#include "core/catalog/tile_star_codes.hpp"
#include "platform/files/memory_map.hpp"

namespace vantu::core::catalog {
namespace {

// Ends with the two-byte label length at offset 28; the label itself starts at 30.
constexpr std::size_t fixed_header_size = 30;
constexpr std::uint32_t max_band_count = 10000;
constexpr std::size_t star_size = 13;  // ra 4, dec 4, g 2, bp_rp 2, flags 1, in columns
// A stored value that marks a missing colour, so it must be compared before the number is used.
constexpr std::int16_t no_colour = -32768;
constexpr std::uint8_t unreliable_flag = 0x01;

std::unexpected<CatalogIoError> invalid(const char* text) { return std::unexpected(invalid_catalog_data(text)); }

}  // namespace

std::expected<PhotometryCatalogLayout, CatalogIoError> validate_photometry_catalog(std::span<const std::byte> file) {
    const std::uint64_t length = file.size();
    // The length is tested first, so the comparison does not read past the end of a short file.
    if (length < fixed_header_size || std::memcmp(file.data(), "VANTUPH1", 8) != 0)
        return invalid("not a VANTUPH1 photometry catalog");
    const auto n_bands = base::load_little_endian<std::uint32_t>(file.data() + 8);
    if (n_bands < 1 || n_bands > max_band_count) return invalid("photometry catalog has an invalid band count");
    const std::uint64_t label_length = base::load_little_endian<std::uint16_t>(file.data() + 28);
    if (length < fixed_header_size + label_length) return invalid("photometry catalog header is truncated");
    // The label is the catalog builder's; the cone does not read it.
    DecBandTiling tiling = dec_band_tile_layout(n_bands);
    const std::uint64_t tiles = total_tile_count(tiling);
    // Rounds up to a multiple of 8: a label of 5 bytes ends at 35, and (35 + 7) / 8 * 8 puts the
    // index at 40.
    const std::uint64_t index_offset = (fixed_header_size + label_length + 7) / 8 * 8;
    // At most 10000 bands of at most 20000 tiles: no overflow in 64 bits.
    const std::uint64_t index_end = index_offset + tile_index_entry_size * tiles;
    if (length < index_end) return invalid("photometry catalog index is truncated");
    // Runs only once the whole index is known to fit, since the block positions are read from it.
    switch (check_tile_blocks(file, index_offset, tiles, star_size)) {
        case TileBlockFault::overflows: return invalid("photometry catalog tile overflows");
        case TileBlockFault::outside_file: return invalid("photometry catalog tile lies outside the file");
        case TileBlockFault::none: break;
    }
    return PhotometryCatalogLayout{std::move(tiling), static_cast<std::size_t>(index_offset)};
}

std::vector<PhotometryMatch> select_photometry_cone(std::span<const std::byte> file,
                                                    const PhotometryCatalogLayout& layout, double ra_deg,
                                                    double dec_deg, double radius_deg, float max_mag) {
    const ConeMembership cone(ra_deg, dec_deg, radius_deg);
    std::vector<PhotometryMatch> matches;
    for_each_cone_tile(file, layout.index_offset, layout.tiling, ra_deg, dec_deg, radius_deg,
                       [&](const std::byte* data, std::size_t n) {
                           // The columns follow one another, so their offsets depend on the star
                           // count n. With n = 100, star 3 has its right ascension at byte 12,
                           // declination at 412, magnitude at 806, colour at 1006 and flags at
                           // 1203.
                           for (std::size_t j = 0; j < n; ++j) {
                               const float g =
                                   decode_tile_magnitude(base::load_little_endian<std::uint16_t>(data + 8 * n + 2 * j));
                               // Rejected on its magnitude before its position is decoded.
                               if (g > max_mag) continue;
                               const double ra = decode_tile_ra(base::load_little_endian<std::uint32_t>(data + 4 * j));
                               const double dec =
                                   decode_tile_dec(base::load_little_endian<std::uint32_t>(data + 4 * n + 4 * j));
                               // The tiles only cover the cone roughly; this test drops the stars
                               // of a touched tile that lie outside it.
                               if (!cone.contains(ra, dec)) continue;
                               const auto colour = base::load_little_endian<std::int16_t>(data + 10 * n + 2 * j);
                               const auto flags = std::to_integer<std::uint8_t>(data[12 * n + j]);
                               // Colours are stored in thousandths: 1250 becomes 1.25. A missing
                               // one still converts, to -32.768, so readers must look at
                               // has_colour before bp_rp.
                               matches.push_back({colour != no_colour, static_cast<float>(colour) / 1000.0f, ra, dec,
                                                  g, (flags & unreliable_flag) == 0});
                           }
                       });
    return matches;
}

std::expected<std::vector<PhotometryMatch>, CatalogIoError> read_photometry_cone(const std::filesystem::path& path,
                                                                                 double ra_deg, double dec_deg,
                                                                                 double radius_deg, float max_mag) {
    auto map = platform::ReadOnlyMemoryMap::map_file(path);
    if (!map) return std::unexpected(unmapped_file_error(map.error()));
    // The bytes belong to the mapping, which must stay alive until the selection is done. The
    // matches hold plain values and outlast it.
    const auto layout = validate_photometry_catalog(map->bytes());
    if (!layout) return std::unexpected(layout.error());
    return select_photometry_cone(map->bytes(), *layout, ra_deg, dec_deg, radius_deg, max_mag);
}

}  // namespace vantu::core::catalog
