/*
 * Collects the record numbers listed in the tiles that a cone on the sky touches. A walker turns
 * the centre and radius into a range of declination bands and, within each band, a run of columns;
 * for each tile a visitor reads its slice of the candidate array and appends the numbers not seen
 * before. The selection is by tile only, so a caller that needs the exact cone must still test
 * each object's position. An index outside its table ends the walk with an error.
 */
#include "core/catalog/object_tile_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/angle_units.hpp"
#include "base/little_endian.hpp"
#include "base/result.hpp"
#include "base/saturating_cast.hpp"
#include "core/wcs/wcs.hpp"

namespace vantu::core::catalog {
namespace {

// Calls visit(tile) for the tiles of the cone, band by band.
template <class Visit>
std::expected<void, CatalogIoError> for_each_cone_tile(const DecBandTiling& tiling, double ra, double dec, double r,
                                                       Visit&& visit) {
    const std::uint32_t n = tiling.n_bands;
    const std::uint32_t band_lo = dec_band_of(n, std::fmax(dec - r, -90.0));
    const std::uint32_t band_hi = dec_band_of(n, std::fmin(dec + r, 90.0));
    double half_width = 180.0;
    // A cone that reaches a pole spans all right ascensions and keeps 180. Otherwise its extent
    // widens with declination: at declination 60 and radius 10, asin(0.1736 / 0.5) is about 20.3
    // degrees each side. The clamp keeps a rounded ratio above 1 from making asin return NaN.
    if (std::fabs(dec) + r < 90.0) {
        const double ratio = std::sin(r * base::kDegreesToRadians) / std::cos(dec * base::kDegreesToRadians);
        half_width = std::fabs(std::asin(std::clamp(ratio, -1.0, 1.0)) * base::kRadiansToDegrees);
    }
    // fmod keeps the sign of its first argument: a western edge at -5 stays -5 and needs the added
    // turn to become 355.
    double start = std::fmod(ra - half_width, 360.0);
    if (start < 0.0) start += 360.0;
    for (std::uint32_t band = band_lo; band <= band_hi; ++band) {
        const std::uint32_t count = tiling.tiles_per_band[band];
        const std::uint32_t first = tiling.band_first_tile[band];
        const double width = 360.0 / count;
        // The remainder covers a start that rounds up to a full turn, which would give column
        // number count.
        const std::uint32_t column0 = base::saturating_cast<std::uint32_t>(std::floor(start / width)) % count;
        // The extra column is for a start inside a tile: with tiles of 10 degrees, a span from 5
        // to 25 needs ceil(20 / 10) + 1 = 3 columns.
        const std::uint64_t columns = std::uint64_t{base::saturating_cast<std::uint32_t>(std::ceil(2.0 * half_width / width))} + 1;
        // A run as long as the band takes the band once from its first tile, so no tile is visited
        // twice.
        if (half_width >= 180.0 || columns >= count) {
            for (std::uint32_t k = 0; k < count; ++k) VANTU_TRY(visit(first + k));
        } else {
            for (std::uint64_t i = 0; i < columns; ++i) {
                // Wraps past 360 degrees: with 36 columns and a start at 35, the run is 35, 0, 1.
                VANTU_TRY(visit(first + static_cast<std::uint32_t>((column0 + i) % count)));
            }
        }
    }
    return {};
}

}  // namespace

std::expected<std::vector<std::uint32_t>, CatalogIoError> object_tile_candidates(const ObjectTable& table,
                                                                                double ra_deg, double dec_deg,
                                                                                double radius_deg) {
    std::vector<std::uint32_t> candidates;
    std::unordered_set<std::uint32_t> seen;
    const auto take_tile = [&](std::uint32_t tile) -> std::expected<void, CatalogIoError> {
        VANTU_RETURN_IF(tile >= table.tile_count, invalid_catalog_data("object tile index is out of bounds"));
        const std::byte* slice = VANTU_TRY(table_bytes_at(table, table.tiles_offset + 8 * std::uint64_t{tile}, 8));
        const auto first = base::load_little_endian<std::uint32_t>(slice);
        const auto count = base::load_little_endian<std::uint32_t>(slice + 4);
        // Testing first before subtracting keeps the difference from wrapping, and the sum of the
        // two 32-bit values, which could overflow, is not formed.
        VANTU_RETURN_IF(first > table.candidate_count || count > table.candidate_count - first,
                        invalid_catalog_data("object tile candidate range is out of bounds"));
        for (std::uint64_t c = first; c < std::uint64_t{first} + count; ++c) {
            const std::byte* at = VANTU_TRY(table_bytes_at(table, table.candidates_offset + 4 * c, 4));
            const auto index = base::load_little_endian<std::uint32_t>(at);
            VANTU_RETURN_IF(index >= table.object_count, invalid_catalog_data("object tile candidate is out of bounds"));
            // An object may be listed in several tiles. The set only answers whether a number is
            // new; the vector keeps the order of first occurrence.
            if (seen.insert(index).second) candidates.push_back(index);
        }
        return {};
    };
    VANTU_TRY(for_each_cone_tile(table.tiling, ra_deg, dec_deg, radius_deg, take_tile));
    return candidates;
}

}  // namespace vantu::core::catalog
