/*
 * Forwards star queries to one of two sources, a mapped tile file or a list in memory, which is
 * chosen once at construction and picked again from the variant on each call.
 */
#include "core/catalog/star_catalog.hpp"

#include "base/path_display.hpp"
#include "base/result.hpp"

namespace vantu::core::catalog {

std::expected<StarCatalog, DataFileOpenError> StarCatalog::open(const std::optional<std::filesystem::path>& path) {
    const auto file = VANTU_TRY(locate_file_to_open(path, star_catalog_request));
    auto catalog = StarTileCatalog::open(file);
    if (!catalog) {
        // The tile reader's error text carries no path, so the path is put in front here.
        return std::unexpected(DataFileOpenError{DataFileOpenError::Kind::Unreadable,
                                                 base::display_path(file) + ": " + catalog.error().text});
    }
    return StarCatalog(std::move(*catalog));
}

StarCatalog StarCatalog::from_stars(std::vector<CatalogStar> stars) {
    return StarCatalog(MemoryStarCatalog::from_stars(std::move(stars)));
}

std::uint64_t StarCatalog::star_count() const {
    if (const auto* tiles = std::get_if<StarTileCatalog>(&storage_)) return tiles->star_count();
    return std::get<MemoryStarCatalog>(storage_).star_count();
}

std::vector<CatalogStar> StarCatalog::cone_query(double ra_deg, double dec_deg, double radius_deg,
                                                 std::size_t limit) const {
    // The lambda is generic, so both sources must offer cone_query with these parameters and the
    // same return type.
    return std::visit([&](const auto& storage) { return storage.cone_query(ra_deg, dec_deg, radius_deg, limit); },
                      storage_);
}

}  // namespace vantu::core::catalog
