#pragma once

// The reference-star source of the plate solvers: a memory-mapped star tile file or an
// in-memory list. Immutable, so any number of threads may query one catalog at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "core/catalog/catalog_star.hpp"
#include "core/catalog/data_file_open_error.hpp"
#include "core/catalog/memory_star_catalog.hpp"
#include "core/catalog/star_tile_catalog.hpp"

namespace vantu::core::catalog {

class StarCatalog {
public:
    // Finds the star tile file (an explicit file or folder, else the standard search) and
    // maps it. Open and format failures read "{path}: {reason}".
    static std::expected<StarCatalog, DataFileOpenError> open(const std::optional<std::filesystem::path>& path);
    static StarCatalog from_stars(std::vector<CatalogStar> stars);

    // The tile file's header count (0 when unknown), or the list's length.
    std::uint64_t star_count() const;

    // At most `limit` stars within `radius_deg` of (ra_deg, dec_deg), brightest first; never
    // fails. A tile file gives the brightest stars inside the cone, a list the first ones.
    std::vector<CatalogStar> cone_query(double ra_deg, double dec_deg, double radius_deg, std::size_t limit) const;

private:
    explicit StarCatalog(std::variant<StarTileCatalog, MemoryStarCatalog> storage) : storage_(std::move(storage)) {}

    std::variant<StarTileCatalog, MemoryStarCatalog> storage_;
};

}  // namespace vantu::core::catalog
