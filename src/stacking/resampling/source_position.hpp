#pragma once

// Where a reference-grid position falls on the source the resampler reads: the inverse of a
// frame -> reference similarity, or a reference -> source warp applied directly, and the
// border rule that decides whether the source covers the position.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "stacking/resampling/polynomial_warp.hpp"
#include "stacking/resampling/similarity_transform.hpp"

namespace vantu::stacking {

// Similarity: source -> reference, inverted by the resampler. Polynomial: reference -> source.
using ResampleTransform = std::variant<SimilarityTransform, std::reference_wrapper<const PolynomialWarp>>;

struct InverseSimilarity {
    double c;
    double d;
    double translation_x;
    double translation_y;

    explicit InverseSimilarity(const SimilarityTransform& similarity)
        : c(std::cos(similarity.rotation) / similarity.scale),
          d(std::sin(similarity.rotation) / similarity.scale),
          translation_x(similarity.translation_x),
          translation_y(similarity.translation_y) {}

    std::pair<double, double> operator()(double x, double y) const {
        const double dx = x - translation_x;
        const double dy = y - translation_y;
        return {c * dx + d * dy, c * dy - d * dx};
    }
};

struct WarpPosition {
    const PolynomialWarp& warp;
    std::pair<double, double> operator()(double x, double y) const { return warp.apply(x, y); }
};

// Positions this far outside the source still sample its edge: they are rounding noise of
// transforms that map edge onto edge.
inline constexpr double border_tolerance = 1e-9;

// Whether the source, whose last column and row are at last_x and last_y, covers (sx, sy).
// Written so that a NaN position fails too.
inline bool source_covers(double sx, double sy, double last_x, double last_y) {
    return sx >= -border_tolerance && sx <= last_x + border_tolerance && sy >= -border_tolerance &&
           sy <= last_y + border_tolerance;
}

// Calls use(position) with the InverseSimilarity or the WarpPosition of a checked transform,
// so that loops over many positions are compiled for one kind.
template <class Use>
decltype(auto) with_source_position(const ResampleTransform& transform, Use&& use) {
    if (const auto* similarity = std::get_if<SimilarityTransform>(&transform))
        return use(InverseSimilarity(*similarity));
    return use(WarpPosition{std::get<std::reference_wrapper<const PolynomialWarp>>(transform).get()});
}

// Row-major index of the pixel of a width x height source nearest to where `to_source` puts
// reference position (x, y), halves rounded up; none where the source does not cover it.
template <class Position>
std::optional<std::size_t> nearest_source_pixel(const Position& to_source, double x, double y, std::size_t width,
                                                std::size_t height) {
    const auto [sx, sy] = to_source(x, y);
    const double last_x = double(width - 1), last_y = double(height - 1);
    if (!source_covers(sx, sy, last_x, last_y)) return std::nullopt;
    const auto px = std::min(std::size_t(std::int64_t(std::clamp(sx, 0.0, last_x) + 0.5)), width - 1);
    const auto py = std::min(std::size_t(std::int64_t(std::clamp(sy, 0.0, last_y) + 0.5)), height - 1);
    return py * width + px;
}

}  // namespace vantu::stacking
