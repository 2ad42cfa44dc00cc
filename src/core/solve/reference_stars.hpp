#pragma once

// What the hinted matchers derive from a hint before they match: the field's sizes and the
// catalog stars on the reference plane.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

// The sizes derived from a hint: degrees per pixel, field radius (centre to corner, widened
// by the tolerance) and cone radius.
struct FieldGeometry {
    double degrees_per_pixel;
    double field_radius;
    double cone_radius;
};
FieldGeometry field_geometry(const SolveHint& hint, std::uint32_t width, std::uint32_t height);

std::expected<ReferenceSet, CoreError> prepare_reference_stars(CatalogConeQuery cone_query, const SolveHint& hint,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::size_t limit, std::size_t minimum);

}  // namespace vantu::core
