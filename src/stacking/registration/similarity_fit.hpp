#pragma once

// The frame -> reference similarity: applying it, how far it moves the reference centre,
// and its least-squares fit to matched star pairs.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "core/star.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// (source index, reference index)
using StarPair = std::pair<std::uint64_t, std::uint64_t>;

struct PixelPoint {
    double x;
    double y;
};

// The similarity as x' = a x - b y + tx, y' = b x + a y + ty, for moving many points.
struct SimilarityCoefficients {
    double a;
    double b;
    double translation_x;
    double translation_y;

    explicit SimilarityCoefficients(const SimilarityTransform& similarity);
    PixelPoint apply(double x, double y) const {
        return {a * x - b * y + translation_x, b * x + a * y + translation_y};
    }
};

PixelPoint apply_similarity(const SimilarityTransform& similarity, double x, double y);

// Distance between the similarity's image of the reference centre (width / 2, height / 2)
// and the centre.
double similarity_drift(const SimilarityTransform& similarity, std::uint64_t reference_width,
                        std::uint64_t reference_height);

// Least squares over the pairs, by centroids; StackError::registration "need at least two
// point pairs", "degenerate matched star geometry" or "invalid similarity scale".
std::expected<SimilarityTransform, StackError> fit_similarity(std::span<const StarPair> pairs,
                                                              std::span<const core::Star> source_stars,
                                                              std::span<const core::Star> reference_stars);

}  // namespace vantu::stacking
