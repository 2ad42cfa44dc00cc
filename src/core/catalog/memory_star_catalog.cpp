#include "core/catalog/memory_star_catalog.hpp"

#include <algorithm>
#include <cmath>

#include "base/angle_units.hpp"
#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"

namespace vantu::core::catalog {
namespace {

// Right ascensions up to this size lose far less than the query margin to rounding, so
// their tile is where the distance test places them.
constexpr double max_tiled_ra = 1.0e4;
// Widens the tile search beyond the radius by far more than the rounding of the distance.
constexpr double radius_margin_deg = 1.0e-9;
constexpr double stars_per_tile = 8.0;

bool tileable(double ra_deg, double dec_deg) {
    return std::fabs(ra_deg) <= max_tiled_ra && std::fabs(dec_deg) <= 90.0;
}

// About `stars_per_tile` stars to a tile on average: the tiling has about 1.27 n² tiles.
std::uint32_t band_count_for(std::size_t star_count) {
    const double bands = std::sqrt(static_cast<double>(star_count) / (stars_per_tile * 1.27));
    return std::clamp<std::uint32_t>(base::saturating_cast<std::uint32_t>(bands), 1, 4096);
}

std::uint32_t tile_of(const DecBandTiling& tiling, double ra_deg, double dec_deg) {
    const std::uint32_t band = dec_band_of(tiling.n_bands, dec_deg);
    const std::uint32_t count = tiling.tiles_per_band[band];
    double ra = std::fmod(ra_deg, 360.0);
    if (ra < 0.0) ra += 360.0;
    const std::uint32_t column = base::saturating_cast<std::uint32_t>(ra / (360.0 / count)) % count;
    return tiling.band_first_tile[band] + column;
}

}  // namespace

MemoryStarCatalog MemoryStarCatalog::from_stars(std::vector<CatalogStar> stars) {
    std::stable_sort(stars.begin(), stars.end(), [](const CatalogStar& a, const CatalogStar& b) {
        return base::total_order_less(a.mag, b.mag);
    });
    DecBandTiling tiling = dec_band_tile_layout(band_count_for(stars.size()));
    std::vector<std::size_t> tile_start(total_tile_count(tiling) + 1, 0);
    std::vector<RankedStar> loose;
    std::vector<std::uint32_t> star_tile(stars.size());
    for (std::size_t rank = 0; rank < stars.size(); ++rank) {
        const CatalogStar& star = stars[rank];
        if (!tileable(star.ra, star.dec)) {
            loose.push_back({star, rank});
            continue;
        }
        star_tile[rank] = tile_of(tiling, star.ra, star.dec);
        ++tile_start[star_tile[rank] + 1];
    }
    for (std::size_t tile = 1; tile < tile_start.size(); ++tile) tile_start[tile] += tile_start[tile - 1];
    // A counting sort by tile keeps each tile's stars in list order.
    std::vector<RankedStar> tiled(stars.size() - loose.size());
    std::vector<std::size_t> next(tile_start.begin(), tile_start.end() - 1);
    for (std::size_t rank = 0; rank < stars.size(); ++rank) {
        if (!tileable(stars[rank].ra, stars[rank].dec)) continue;
        tiled[next[star_tile[rank]]++] = {stars[rank], rank};
    }
    return MemoryStarCatalog(std::move(tiling), std::move(tile_start), std::move(tiled), std::move(loose));
}

std::vector<CatalogStar> MemoryStarCatalog::cone_query(double ra_deg, double dec_deg, double radius_deg,
                                                       std::size_t limit) const {
    std::vector<CatalogStar> cone;
    if (limit == 0) return cone;
    const double sin_dec0 = std::sin(base::radians(dec_deg));
    const double cos_dec0 = std::cos(base::radians(dec_deg));
    // The `limit` lowest ranks found so far; a max-heap on rank once full.
    std::vector<RankedStar> kept;
    const auto by_rank = [](const RankedStar& a, const RankedStar& b) { return a.rank < b.rank; };
    // Scans stars held in rank order, so none after one that ranks below the kept ones can be kept.
    const auto scan = [&](const RankedStar* first, const RankedStar* last) {
        for (const RankedStar* ranked = first; ranked != last; ++ranked) {
            if (kept.size() == limit && ranked->rank > kept.front().rank) return;
            const CatalogStar& star = ranked->star;
            const double sin_dec = std::sin(base::radians(star.dec));
            const double cos_dec = std::cos(base::radians(star.dec));
            const double delta = base::radians(star.ra - ra_deg);
            const double cos_delta = std::cos(delta);
            const double across = cos_dec * std::sin(delta);
            const double along = cos_dec0 * sin_dec - sin_dec0 * cos_dec * cos_delta;
            const double distance = base::degrees(std::atan2(std::sqrt(across * across + along * along),
                                                       sin_dec0 * sin_dec + cos_dec0 * cos_dec * cos_delta));
            if (!(distance <= radius_deg)) continue;
            if (kept.size() < limit) {
                kept.push_back(*ranked);
                if (kept.size() == limit) std::make_heap(kept.begin(), kept.end(), by_rank);
            } else {
                std::pop_heap(kept.begin(), kept.end(), by_rank);
                kept.back() = *ranked;
                std::push_heap(kept.begin(), kept.end(), by_rank);
            }
        }
    };
    const auto scan_tiles = [&](std::uint32_t first_tile, std::uint32_t count) {
        for (std::uint32_t tile = first_tile; tile < first_tile + count; ++tile) {
            scan(tiled_.data() + tile_start_[tile], tiled_.data() + tile_start_[tile + 1]);
        }
    };
    // A centre no tile holds, or a radius that no tiling narrows, visits every star.
    if (tileable(ra_deg, dec_deg) && radius_deg < 180.0) {
        for (const TileRun& run : cone_tile_runs(tiling_, ra_deg, dec_deg, radius_deg + radius_margin_deg)) {
            scan_tiles(run.first, run.count);
        }
    } else {
        scan_tiles(0, total_tile_count(tiling_));
    }
    scan(loose_.data(), loose_.data() + loose_.size());
    std::sort(kept.begin(), kept.end(), by_rank);
    cone.reserve(kept.size());
    for (const RankedStar& ranked : kept) cone.push_back(ranked.star);
    return cone;
}

}  // namespace vantu::core::catalog
