#include "stacking/normalization/local_normalization_rows.hpp"

#include <algorithm>
#include <cmath>

#include "stacking/normalization/gain_offset_kernels.hpp"

namespace vantu::stacking {
namespace {

// Interpolates one tile row's coefficients along the image row.
void fill_along_row(const NormalizationAxisWeights& weights, const std::vector<float>& coefficients,
                    std::uint64_t tile_row, std::vector<float>& out) {
    const NormalizationMap& map = *weights.map;
    const std::size_t channels = map.channels;
    const std::size_t row_start = tile_row * map.tiles_x;
    for (std::size_t i = 0; i < weights.entries.size(); ++i) {
        const AxisWeight& column = weights.entries[i];
        const float* first = coefficients.data() + (row_start + column.first) * channels;
        const float* second = coefficients.data() + (row_start + column.second) * channels;
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = second[c] * column.weight + first[c] * (1.0f - column.weight);
    }
}

}  // namespace

AxisWeight normalization_axis_weight(std::uint64_t p, std::uint64_t tile_size, std::uint64_t tiles) {
    float g = (float(p) + 0.5f) / float(tile_size) - 0.5f;
    g = std::max(0.0f, g);
    g = std::min(float(tiles - 1), g);
    AxisWeight axis;
    axis.first = std::uint64_t(std::floor(g));
    axis.second = std::min(axis.first + 1, tiles - 1);
    axis.weight = axis.first == axis.second ? 0.0f : g - float(axis.first);
    return axis;
}

NormalizationAxisWeights normalization_map_axis_weights(const NormalizationMap& map, std::uint64_t first_column,
                                                        std::uint64_t count) {
    NormalizationAxisWeights weights;
    weights.map = &map;
    if (map.is_global()) return weights;
    weights.entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        weights.entries.push_back(normalization_axis_weight(first_column + i, map.tile_size, map.tiles_x));
    return weights;
}

void apply_local_normalization_rows(const NormalizationAxisWeights& weights, NormalizationRowCache& cache,
                                    std::span<float> rows, std::uint64_t first_row) {
    const NormalizationMap& map = *weights.map;
    if (weights.entries.empty()) {
        apply_gain_offset_rows(rows, map.gains, map.offsets);
        return;
    }
    const std::size_t row_length = weights.entries.size() * map.channels;
    const std::size_t row_count = rows.size() / row_length;
    for (std::size_t r = 0; r < row_count; ++r) {
        const AxisWeight tile_rows = normalization_axis_weight(first_row + r, map.tile_size, map.tiles_y);
        if (!cache.filled || cache.upper != tile_rows.first || cache.lower != tile_rows.second) {
            for (auto* list : {&cache.gains_upper, &cache.gains_lower, &cache.offsets_upper, &cache.offsets_lower})
                list->resize(row_length);
            fill_along_row(weights, map.gains, tile_rows.first, cache.gains_upper);
            fill_along_row(weights, map.gains, tile_rows.second, cache.gains_lower);
            fill_along_row(weights, map.offsets, tile_rows.first, cache.offsets_upper);
            fill_along_row(weights, map.offsets, tile_rows.second, cache.offsets_lower);
            cache.filled = true;
            cache.upper = tile_rows.first;
            cache.lower = tile_rows.second;
        }
        apply_blended_gain_offset_row(rows.subspan(r * row_length, row_length), cache.gains_upper, cache.gains_lower,
                                      cache.offsets_upper, cache.offsets_lower, tile_rows.weight);
    }
}

}  // namespace vantu::stacking
