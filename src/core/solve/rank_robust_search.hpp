#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "base/progress.hpp"
#include "core/solve/cell_grids.hpp"
#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

struct StarPair {
    float distance;
    std::uint32_t i, j;
};

// The image side of the rank-robust search: pairs of the 2500 brightest stars sorted by
// length, and a 5-pixel grid of every star. Read only once built.
struct ImageStarIndex {
    std::vector<PlanePoint> positions;  // the first min(n, 2500) stars
    std::vector<StarPair> pairs;
    PointCellGrid grid;
};

ImageStarIndex build_image_star_index(const StarList& stars, std::uint32_t width, std::uint32_t height);

// The index of `stars`, built by the first call of get() (from any thread; the others wait):
// most solves never need it, and its pairs cost more than the rest of a solve.
class ImageStarIndexOnDemand {
public:
    ImageStarIndexOnDemand(const StarList& stars, std::uint32_t width, std::uint32_t height)
        : stars_(stars), width_(width), height_(height) {}
    const ImageStarIndex& get() const;

private:
    const StarList& stars_;
    std::uint32_t width_, height_;
    mutable std::once_flag built_;
    mutable std::optional<ImageStarIndex> index_;
};

// Four-star reference patterns against every image pair of fitting length, verified and
// fitted; the first acceptable and significant fit wins (every probe the windows hold counts as
// a correspondence tried). `index` must be built from `stars`. Before each reference pattern
// the search gives up once it has spent 10,000,000 probes, and `stop`, when given, is asked; a
// stop fails with "stopped".
std::expected<PlateFit, CoreError> run_rank_robust_search(const StarList& stars, CatalogConeQuery cone_query,
                                                          const SolveHint& hint, std::uint32_t width,
                                                          std::uint32_t height, const ImageStarIndex& index,
                                                          base::CancelPoll* stop = nullptr);

}  // namespace vantu::core
