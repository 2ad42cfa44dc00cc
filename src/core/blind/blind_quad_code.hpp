#pragma once

// Four-star patterns reduced to codes that survive shift, rotation, mirroring and scale, and
// the integer keys under which the blind index files such codes.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/solve/cell_grids.hpp"

namespace vantu::core {

using QuadPositions = std::array<PlanePoint, 4>;

// The four positions in canonical order (most central first: ascending sum of each star's
// three distances, equal sums keeping the given order) and the longest pairwise distance.
struct CanonicalQuad {
    QuadPositions positions;
    double longest;
};

// None when the longest distance is not positive.
std::optional<CanonicalQuad> order_quad_stars(const QuadPositions& positions);

// The five smaller pairwise distances over the largest, ascending; each in [0, 1].
using QuadCode = std::array<double, 5>;
QuadCode quad_code(const QuadPositions& positions);

// Five bytes in the low 40 bits, the first code value highest.
std::uint64_t pack_quad_key(const std::array<std::uint8_t, 5>& bytes);

// The key of the 128-level bins of the code, then, for every value within 0.256 of a bin's
// lower edge or 0.256 of its upper edge, the keys with that value in the neighbouring bin
// too: 1 to 32 keys, the first value's choice changing fastest and the truncated one first.
std::vector<std::uint64_t> quad_code_keys(const QuadCode& code);

}  // namespace vantu::core
