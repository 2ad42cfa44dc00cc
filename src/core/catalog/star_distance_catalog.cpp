/*
 * Checks a mapped star-distance file once, in full, and then decodes cone reads straight from its
 * bytes. Opening goes from the magic to the band count, the label and the tile index, because each
 * step bounds what the next one reads. A cone read visits the tiles the cone may touch, unpacks
 * their columns and tests each star's position. It does no bounds checks on the tile data itself
 * and relies on those made at opening.
 */
#include "core/catalog/star_distance_catalog.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/little_endian.hpp"
#include "base/utf8.hpp"
#include "core/catalog/cone_membership.hpp"
#include "core/catalog/tile_star_codes.hpp"

namespace vantu::core::catalog {
namespace {

// The label length at bytes 32 and 33 ends the fixed part, and the label's bytes follow directly.
constexpr std::size_t fixed_header_size = 34;
constexpr std::uint32_t max_band_count = 10000;
constexpr std::size_t star_size = 13;  // ra 4, dec 4, g 2, distance 2, flags 1, in columns
constexpr std::uint8_t hipparcos_flag = 0x01;

std::unexpected<CatalogIoError> invalid(const char* text) { return std::unexpected(invalid_catalog_data(text)); }

}  // namespace

std::optional<double> decode_star_distance(std::uint16_t code) {
    if (code == 0) return std::nullopt;
    // Equal code steps are equal steps in the logarithm, so the relative precision is the same
    // near and far, about 0.018 % per step. Code 1 gives 10^0 = 1 parsec and code 65535 gives 10^5
    // = 100000.
    return std::pow(10.0, (code - 1.0) / 65534.0 * 5.0);
}

std::expected<StarDistanceCatalog, CatalogIoError> open_star_distance_catalog(const std::filesystem::path& path) {
    auto map = platform::ReadOnlyMemoryMap::map_file(path);
    if (!map) return std::unexpected(unmapped_file_error(map.error()));
    const std::span<const std::byte> file = map->bytes();
    const std::uint64_t length = file.size();
    // The length is tested first, so that the magic and the fixed fields read below lie inside the
    // map.
    if (length < fixed_header_size || std::memcmp(file.data(), "VANTUDI1", 8) != 0)
        return invalid("not a VANTUDI1 star distance catalog");
    const auto n_bands = base::load_little_endian<std::uint32_t>(file.data() + 8);
    if (n_bands < 1 || n_bands > max_band_count) return invalid("star distance catalog has an invalid band count");
    const auto depth = std::bit_cast<float>(base::load_little_endian<std::uint32_t>(file.data() + 28));
    const std::uint64_t label_length = base::load_little_endian<std::uint16_t>(file.data() + 32);
    if (length < fixed_header_size + label_length) return invalid("star distance catalog header is truncated");
    std::string label = base::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(file.data()) + fixed_header_size, label_length));
    DecBandTiling tiling = dec_band_tile_layout(n_bands);
    const std::uint64_t tiles = total_tile_count(tiling);
    // Rounds up to a multiple of 8: a 5-byte label ends at 39 and the index starts at 40, while a
    // 6-byte label ends at 40 and needs no padding.
    const std::uint64_t index_offset = (fixed_header_size + label_length + 7) / 8 * 8;
    // At most 10000 bands of at most 20000 tiles: no overflow in 64 bits.
    if (length < index_offset + tile_index_entry_size * tiles) return invalid("star distance catalog index is truncated");
    // This reads the index entries, so it must come after the check that the index itself fits in
    // the file.
    switch (check_tile_blocks(file, index_offset, tiles, star_size)) {
        case TileBlockFault::overflows: return invalid("star distance catalog tile overflows");
        case TileBlockFault::outside_file: return invalid("star distance catalog tile lies outside the file");
        case TileBlockFault::none: break;
    }
    return StarDistanceCatalog(std::move(*map), std::move(tiling), depth, std::move(label),
                               static_cast<std::size_t>(index_offset));
}

std::vector<StarDistanceRow> read_star_distance_cone(const StarDistanceCatalog& catalog, double ra_deg, double dec_deg,
                                                     double radius_deg) {
    const ConeMembership cone(ra_deg, dec_deg, radius_deg);
    std::vector<StarDistanceRow> rows;
    for_each_cone_tile(catalog.map_.bytes(), catalog.index_offset_, catalog.tiling_, ra_deg, dec_deg, radius_deg,
                       [&](const std::byte* data, std::size_t n) {
                           for (std::size_t j = 0; j < n; ++j) {
                               // Each column's start depends on the tile's star count. With n =
                               // 100 the columns begin at bytes 0, 400, 800, 1000 and 1200, so
                               // star 7 has its ra at 28, dec at 428, g at 814, distance at 1014
                               // and flags at 1207.
                               const double ra = decode_tile_ra(base::load_little_endian<std::uint32_t>(data + 4 * j));
                               const double dec =
                                   decode_tile_dec(base::load_little_endian<std::uint32_t>(data + 4 * n + 4 * j));
                               // The position decides first, so a star outside the cone costs two
                               // column reads and no magnitude or distance decoding.
                               if (!cone.contains(ra, dec)) continue;
                               const float g =
                                   decode_tile_magnitude(base::load_little_endian<std::uint16_t>(data + 8 * n + 2 * j));
                               const auto distance = base::load_little_endian<std::uint16_t>(data + 10 * n + 2 * j);
                               const auto flags = std::to_integer<std::uint8_t>(data[12 * n + j]);
                               // A star with distance code 0 still gets a row, with an empty
                               // distance.
                               rows.push_back(
                                   {decode_star_distance(distance), ra, dec, g, (flags & hipparcos_flag) != 0});
                           }
                       });
    return rows;
}

}  // namespace vantu::core::catalog
