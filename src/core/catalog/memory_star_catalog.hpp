#pragma once

// A small star list held in memory, for tests and synthetic fields.

#include <cstddef>
#include <vector>

#include "core/catalog/catalog_star.hpp"

namespace vantu::core::catalog {

class MemoryStarCatalog {
public:
    // Sorts the stars brightest first (stable, IEEE total order of the magnitude).
    static MemoryStarCatalog from_stars(std::vector<CatalogStar> stars);

    const std::vector<CatalogStar>& stars() const { return stars_; }

    // The first `limit` stars in list order (so brightest first) within `radius_deg`.
    std::vector<CatalogStar> cone_query(double ra_deg, double dec_deg, double radius_deg, std::size_t limit) const;

private:
    explicit MemoryStarCatalog(std::vector<CatalogStar> stars) : stars_(std::move(stars)) {}

    std::vector<CatalogStar> stars_;
};

}  // namespace vantu::core::catalog
