#pragma once

// The memory-mapped star tile file: a header, one index entry per tile of the declination
// band tiling, and each tile's stars brightest first, as rows of (ra, dec, mag) codes
// ("VANTUST1") or as three columns ("VANTUST2", which also carries a label).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/catalog_star.hpp"
#include "core/catalog/dec_band_tiling.hpp"
#include "platform/files/memory_map.hpp"

namespace vantu::core::catalog {

enum class StarTileLayout { Rows, Columns };

class StarTileCatalog {
public:
    // Maps the file and checks its header, the extent of its tile index and that the file
    // ends exactly where its furthest tile of stars ends; the index itself is read from the
    // map on each query. Error texts are not prefixed with the path.
    static std::expected<StarTileCatalog, CatalogIoError> open(const std::filesystem::path& path);
    static std::expected<StarTileCatalog, CatalogIoError> from_map(platform::ReadOnlyMemoryMap map);

    // The header's count; 0 means unknown.
    std::uint64_t star_count() const { return star_count_; }
    StarTileLayout layout() const { return layout_; }
    const DecBandTiling& tiling() const { return tiling_; }
    TileIndexEntry tile_entry(std::uint32_t tile) const;

    // The brightest `limit` stars within `radius_deg` of (ra_deg, dec_deg), brightest first.
    std::vector<CatalogStar> cone_query(double ra_deg, double dec_deg, double radius_deg, std::size_t limit) const;

private:
    StarTileCatalog(platform::ReadOnlyMemoryMap map, DecBandTiling tiling, std::size_t index_offset,
                    StarTileLayout layout, std::uint64_t star_count)
        : map_(std::move(map)),
          tiling_(std::move(tiling)),
          index_offset_(index_offset),
          layout_(layout),
          star_count_(star_count) {}

    platform::ReadOnlyMemoryMap map_;
    DecBandTiling tiling_;
    std::size_t index_offset_;
    StarTileLayout layout_;
    std::uint64_t star_count_;
};

}  // namespace vantu::core::catalog
