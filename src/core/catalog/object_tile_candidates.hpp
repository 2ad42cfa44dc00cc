#pragma once

// The objects a table lists in the declination-band tiles that a cone touches.

#include <cstdint>
#include <expected>
#include <vector>

#include "core/catalog/catalog_io_error.hpp"
#include "core/catalog/object_catalog_v3.hpp"

namespace vantu::core::catalog {

// Record numbers in tile order (bands from the south, each from the cone's western edge),
// each once at its first occurrence. Every tile the cone touches is visited; a cone that
// reaches a pole takes whole bands. `radius_deg` is below 90.
std::expected<std::vector<std::uint32_t>, CatalogIoError> object_tile_candidates(const ObjectTable& table,
                                                                                double ra_deg, double dec_deg,
                                                                                double radius_deg);

}  // namespace vantu::core::catalog
