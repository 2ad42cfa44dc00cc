#pragma once

// The offline photometry catalog "stars-gaia-photometry.bin" (magic "VANTUPH1"): Gaia G and
// BP - RP per star in the declination-band tiles, read through a memory map. Every tile is
// validated on every open; only the tiles of a cone are decoded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/dec_band_tiling.hpp"

namespace vantu::core::catalog {

// One selected star.
struct PhotometryMatch {
    bool has_colour;  // Gaia gave a BP - RP
    float bp_rp;
    double ra;  // degrees, at the catalog's epoch
    double dec;
    float g;
    bool reliable;  // the astrometry is not flagged
};

// The checked structure of a file's bytes: its tiling and where its tile index starts.
struct PhotometryCatalogLayout {
    DecBandTiling tiling;
    std::size_t index_offset;
};

// Checks the header, the index and every tile against the bytes' length; the first fault is
// an invalid-data error with its fixed text.
std::expected<PhotometryCatalogLayout, CatalogIoError> validate_photometry_catalog(std::span<const std::byte> file);

// The stars of the cone no fainter than `max_mag`, tile by tile in cone_tile_indices order,
// each tile's in stored order. The values are not range-checked; a NaN compares as the
// tests are written (a NaN max_mag keeps every star of the tiles).
std::vector<PhotometryMatch> select_photometry_cone(std::span<const std::byte> file,
                                                    const PhotometryCatalogLayout& layout, double ra_deg,
                                                    double dec_deg, double radius_deg, float max_mag);

// Maps the file, validates it and selects the cone. A file that cannot be opened or mapped
// is a system error as unmapped_file_error words it.
std::expected<std::vector<PhotometryMatch>, CatalogIoError> read_photometry_cone(const std::filesystem::path& path,
                                                                                 double ra_deg, double dec_deg,
                                                                                 double radius_deg, float max_mag);

}  // namespace vantu::core::catalog
