#include "core/catalog/memory_star_catalog.hpp"

#include <algorithm>
#include <cmath>

#include "base/angle_units.hpp"
#include "base/total_order.hpp"

namespace vantu::core::catalog {

MemoryStarCatalog MemoryStarCatalog::from_stars(std::vector<CatalogStar> stars) {
    std::stable_sort(stars.begin(), stars.end(), [](const CatalogStar& a, const CatalogStar& b) {
        return base::total_order_less(a.mag, b.mag);
    });
    return MemoryStarCatalog(std::move(stars));
}

std::vector<CatalogStar> MemoryStarCatalog::cone_query(double ra_deg, double dec_deg, double radius_deg,
                                                       std::size_t limit) const {
    std::vector<CatalogStar> inside;
    if (limit == 0) return inside;
    const double sin_dec0 = std::sin(base::radians(dec_deg));
    const double cos_dec0 = std::cos(base::radians(dec_deg));
    for (const CatalogStar& star : stars_) {
        const double sin_dec = std::sin(base::radians(star.dec));
        const double cos_dec = std::cos(base::radians(star.dec));
        const double delta = base::radians(star.ra - ra_deg);
        const double cos_delta = std::cos(delta);
        const double across = cos_dec * std::sin(delta);
        const double along = cos_dec0 * sin_dec - sin_dec0 * cos_dec * cos_delta;
        const double distance = base::degrees(std::atan2(std::sqrt(across * across + along * along),
                                                   sin_dec0 * sin_dec + cos_dec0 * cos_dec * cos_delta));
        if (!(distance <= radius_deg)) continue;
        inside.push_back(star);
        if (inside.size() == limit) break;
    }
    return inside;
}

}  // namespace vantu::core::catalog
