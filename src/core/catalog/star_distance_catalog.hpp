#pragma once

// The star-distance catalog "star-distances.bin" (magic "VANTUDI1"): Gaia stars with a coded
// distance and G magnitude, and the bright stars flagged as Hipparcos stars, in the
// declination-band tiles. The file stays mapped while the catalog is open; its whole tile
// index is checked at open, so cone reads never leave the map.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/dec_band_tiling.hpp"
#include "platform/files/memory_map.hpp"

namespace vantu::core::catalog {

// One decoded star of a cone read.
struct StarDistanceRow {
    std::optional<double> distance_pc;  // empty for distance code 0
    double ra;                          // degrees
    double dec;
    float g;
    bool hipparcos;
};

class StarDistanceCatalog {
public:
    std::uint32_t band_count() const { return tiling_.n_bands; }
    float depth() const { return depth_; }  // the faintest Gaia G the file holds
    const std::string& label() const { return label_; }

private:
    friend std::expected<StarDistanceCatalog, CatalogIoError> open_star_distance_catalog(const std::filesystem::path&);
    friend std::vector<StarDistanceRow> read_star_distance_cone(const StarDistanceCatalog&, double, double, double);

    StarDistanceCatalog(platform::ReadOnlyMemoryMap map, DecBandTiling tiling, float depth, std::string label,
                        std::size_t index_offset)
        : map_(std::move(map)), tiling_(std::move(tiling)), depth_(depth), label_(std::move(label)),
          index_offset_(index_offset) {}

    platform::ReadOnlyMemoryMap map_;
    DecBandTiling tiling_;
    float depth_;
    std::string label_;  // invalid UTF-8 replaced by U+FFFD
    std::size_t index_offset_;
};

// A layout fault is an invalid-data error with its fixed text; a file that cannot be opened
// or mapped is a system error as unmapped_file_error words it.
std::expected<StarDistanceCatalog, CatalogIoError> open_star_distance_catalog(const std::filesystem::path& path);

// The stars within `radius_deg` of the centre (the rim kept), tile by tile in
// `cone_tile_indices` order, each tile's in stored order; no magnitude cut.
std::vector<StarDistanceRow> read_star_distance_cone(const StarDistanceCatalog& catalog, double ra_deg, double dec_deg,
                                                     double radius_deg);

// 10^((code - 1) / 65534 · 5) parsecs, none for code 0.
std::optional<double> decode_star_distance(std::uint16_t code);

}  // namespace vantu::core::catalog
