/*
 * Moves points by a similarity and recovers one from matched star pairs in closed form. Cosine and
 * sine are computed once when the coefficients are built, and the point and drift functions go
 * through that same struct. The fit centres both star sets on their centroids, solves for the
 * scaled rotation, then derives the translation from the centroids.
 */
#include "stacking/registration/similarity_fit.hpp"

#include <cmath>

namespace vantu::stacking {
namespace {

constexpr double epsilon = 2.220446049250313e-16;

}  // namespace

SimilarityCoefficients::SimilarityCoefficients(const SimilarityTransform& similarity)
    : a(similarity.scale * std::cos(similarity.rotation)),
      b(similarity.scale * std::sin(similarity.rotation)),
      translation_x(similarity.translation_x),
      translation_y(similarity.translation_y) {}

PixelPoint apply_similarity(const SimilarityTransform& similarity, double x, double y) {
    return SimilarityCoefficients(similarity).apply(x, y);
}

double similarity_drift(const SimilarityTransform& similarity, std::uint64_t reference_width,
                        std::uint64_t reference_height) {
    const double cx = double(reference_width) / 2.0, cy = double(reference_height) / 2.0;
    const PixelPoint moved = apply_similarity(similarity, cx, cy);
    return std::hypot(moved.x - cx, moved.y - cy);
}

std::expected<SimilarityTransform, StackError> fit_similarity(std::span<const StarPair> pairs,
                                                              std::span<const core::Star> source_stars,
                                                              std::span<const core::Star> reference_stars) {
    if (pairs.size() < 2) return std::unexpected(StackError::registration("need at least two point pairs"));
    double sx = 0.0, sy = 0.0, rx = 0.0, ry = 0.0;
    for (const auto& [source, reference] : pairs) {
        sx += source_stars[source].x;
        sy += source_stars[source].y;
        rx += reference_stars[reference].x;
        ry += reference_stars[reference].y;
    }
    const double count = double(pairs.size());
    sx /= count;
    sy /= count;
    rx /= count;
    ry /= count;
    // p sums dot products and q cross products of the centred vectors, so p / d is scale times
    // cosine and q / d is scale times sine. Sources (0,0), (2,0) with references (0,0), (0,4) give
    // p = 0, q = 4, d = 2: scale 2 and a quarter turn.
    double p = 0.0, q = 0.0, d = 0.0;
    for (const auto& [source, reference] : pairs) {
        const double dx = source_stars[source].x - sx, dy = source_stars[source].y - sy;
        const double ex = reference_stars[reference].x - rx, ey = reference_stars[reference].y - ry;
        p += dx * ex + dy * ey;
        q += dx * ey - dy * ex;
        d += dx * dx + dy * dy;
    }
    // Coinciding source stars leave no spread to divide by. A NaN d slips past this comparison and
    // is stopped by the finite test on the scale.
    if (d <= epsilon) return std::unexpected(StackError::registration("degenerate matched star geometry"));
    const double a = p / d, b = q / d;
    const double scale = std::hypot(a, b);
    if (!std::isfinite(scale) || scale <= epsilon)
        return std::unexpected(StackError::registration("invalid similarity scale"));
    // The translation is whatever carries the rotated and scaled source centroid onto the
    // reference centroid.
    return SimilarityTransform{scale, std::atan2(b, a), rx - (a * sx - b * sy), ry - (b * sx + a * sy)};
}

}  // namespace vantu::stacking
