#pragma once

// Row-wise application of a tiled normalization map: a column table built once per
// application, and a per-worker cache of the coefficients interpolated along a row for one
// pair of tile rows. Reintegration drives these directly on row bands it reads back.

#include <cstdint>
#include <span>
#include <vector>

#include "stacking/normalization/normalization_map.hpp"

namespace vantu::stacking {

// Where a pixel coordinate falls between two tile centres along one axis.
struct AxisWeight {
    std::uint64_t first = 0;
    std::uint64_t second = 0;  // first or first + 1
    float weight = 0.0f;       // share of `second`
};

// The axis rule: g = clamp((p + 0.5) / tile_size - 0.5, 0, tiles - 1) in 32 bits.
AxisWeight normalization_axis_weight(std::uint64_t p, std::uint64_t tile_size, std::uint64_t tiles);

// The column table of a map for columns first_column … first_column + count - 1; empty for a
// global map. Borrows the map.
struct NormalizationAxisWeights {
    std::vector<AxisWeight> entries;
    const NormalizationMap* map = nullptr;
};

NormalizationAxisWeights normalization_map_axis_weights(const NormalizationMap& map, std::uint64_t first_column,
                                                        std::uint64_t count);

// One worker's scratch; the lists only grow, so rows allocate nothing once it is warm.
struct NormalizationRowCache {
    std::vector<float> gains_upper;
    std::vector<float> gains_lower;
    std::vector<float> offsets_upper;
    std::vector<float> offsets_lower;
    bool filled = false;
    std::uint64_t upper = 0;
    std::uint64_t lower = 0;
};

// Normalizes whole rows in place: `rows` holds a whole number of rows of entries × channels
// samples, the first of them grid row `first_row`. A global table's map applies its
// per-channel coefficients to the whole run.
void apply_local_normalization_rows(const NormalizationAxisWeights& weights, NormalizationRowCache& cache,
                                    std::span<float> rows, std::uint64_t first_row);

}  // namespace vantu::stacking
