#pragma once

// A star list held in memory, for tests, synthetic fields and lists handed in from Python.
// Indexed at construction in declination-band tiles so that a cone visits only the stars
// near it.

#include <cstddef>
#include <vector>

#include "core/catalog/catalog_star.hpp"
#include "core/catalog/dec_band_tiling.hpp"

namespace vantu::core::catalog {

class MemoryStarCatalog {
public:
    // Orders the stars brightest first (stable, IEEE total order of the magnitude).
    static MemoryStarCatalog from_stars(std::vector<CatalogStar> stars);

    std::size_t star_count() const { return tiled_.size() + loose_.size(); }

    // The first `limit` stars in list order (so brightest first) within `radius_deg`.
    std::vector<CatalogStar> cone_query(double ra_deg, double dec_deg, double radius_deg, std::size_t limit) const;

    // A star with its place in the ordered list.
    struct RankedStar {
        CatalogStar star;
        std::size_t rank;
    };

private:
    MemoryStarCatalog(DecBandTiling tiling, std::vector<std::size_t> tile_start, std::vector<RankedStar> tiled,
                      std::vector<RankedStar> loose)
        : tiling_(std::move(tiling)),
          tile_start_(std::move(tile_start)),
          tiled_(std::move(tiled)),
          loose_(std::move(loose)) {}

    DecBandTiling tiling_;
    std::vector<std::size_t> tile_start_;  // tile t holds tiled_[tile_start_[t] .. tile_start_[t + 1])
    std::vector<RankedStar> tiled_;        // tile after tile, each in list order
    std::vector<RankedStar> loose_;        // positions no tile holds (not finite, beyond a pole); always visited
};

}  // namespace vantu::core::catalog
