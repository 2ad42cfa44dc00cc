/*
 * Decides which blind hypothesis, if any, becomes a plate fit. score_hypotheses projects catalog
 * stars into the image and counts those near a grid star, rank_hypotheses orders by that count,
 * and verify_hypothesis_batch runs the matchers on several candidates at once. Workers in a batch
 * share one atomic, the earliest accepted position; it only moves down, and later candidates watch
 * it to give up.
 */
#include "core/blind/blind_verification.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/solve/triangle_matching.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// Half the image diagonal in degrees: 4000 × 3000 pixels at 2 arcseconds per pixel give 2500 × 2 /
// 3600, about 1.39.
double field_radius_deg(const BlindHypothesis& hypothesis, std::uint32_t width, std::uint32_t height) {
    return std::hypot(double(width), double(height)) / 2.0 * hypothesis.scale / 3600.0;
}

std::uint64_t count_hits(const BlindHypothesis& hypothesis, CatalogConeQuery cone_query, std::uint32_t width,
                         std::uint32_t height, const PointCellGrid& grid, double cell_size) {
    const auto catalog = cone_query(hypothesis.centre.ra, hypothesis.centre.dec,
                                    field_radius_deg(hypothesis, width, height) * 1.1, 512);
    std::uint64_t hits = 0;
    for (const catalog::CatalogStar& star : catalog) {
        const auto pixel = wcs_world_to_pixel(hypothesis.wcs, star.ra, star.dec);
        if (!pixel || !(pixel->x >= 0.0 && pixel->x < width && pixel->y >= 0.0 && pixel->y < height)) continue;
        if (grid.any_within(pixel->x, pixel->y, cell_size)) ++hits;
    }
    return hits;
}

bool acceptable(const PlateFit& fit, const BlindHypothesis& hypothesis, const BlindSolveOptions& options) {
    return !plate_fit_refusal(fit, hypothesis.scale, {options.min_matched_stars, options.max_rms_in_scales});
}

// Stops the verification at `position` once an earlier one in its batch is accepted: it can
// no longer win.
class BeatenInBatch final : public base::CancelPoll {
public:
    BeatenInBatch(const std::atomic<std::size_t>& earliest, std::size_t position)
        : earliest_(earliest), position_(position) {}
    // Relaxed order is enough: a stale value delays the stop but cannot change the winner.
    bool should_stop() override { return earliest_.load(std::memory_order_relaxed) < position_; }

private:
    const std::atomic<std::size_t>& earliest_;
    std::size_t position_;
};

std::optional<PlateFit> verify_hypothesis(const BlindHypothesis& hypothesis, const VerificationContext& context,
                                          base::CancelPoll& stop) {
    SolveHint hint = verification_hint(hypothesis, context.width, context.height);
    hint.hypotheses = double(context.hypotheses);
    auto fit = match_triangles(context.stars, context.cone_query, hint, context.width, context.height);
    // The second search runs when triangle matching finds no fit, not when its fit is
    // unacceptable. It is also the one stage here that is handed the stop poll.
    if (!fit && hypothesis.hits >= 10)
        fit = run_rank_robust_search(context.stars, context.cone_query, hint, context.width, context.height,
                                     context.image_star_index.get(), &stop);
    if (!fit || !acceptable(*fit, hypothesis, context.options)) return std::nullopt;
    return std::move(*fit);
}

}  // namespace

// A shorter side of 3000 pixels gives 12; 1000 would give 4 and is raised to 8.
double match_grid_cell_size(std::uint32_t width, std::uint32_t height) {
    return std::min(32.0, std::max(8.0, double(std::min(width, height)) / 250.0));
}

PointCellGrid build_match_grid(const StarList& stars, std::size_t count, double cell_size) {
    std::vector<PlanePoint> positions;
    const std::size_t n = std::min(count, stars.size());
    positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) positions.push_back({stars[i].x, stars[i].y});
    return PointCellGrid(positions, cell_size);
}

void score_hypotheses(std::span<BlindHypothesis> hypotheses, CatalogConeQuery cone_query, std::uint32_t width,
                      std::uint32_t height, const PointCellGrid& grid) {
    const double cell_size = grid.cell_size();
    // Each task writes the hits of its own range, so no lock is needed; cone_query and grid are
    // used by several workers at once.
    platform::parallel_for(hypotheses.size(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            hypotheses[i].hits = count_hits(hypotheses[i], cone_query, width, height, grid, cell_size);
    });
}

void rank_hypotheses(std::vector<BlindHypothesis>& hypotheses) {
    std::vector<std::size_t> order(hypotheses.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
        const BlindHypothesis &a = hypotheses[l], &b = hypotheses[r];
        return a.hits != b.hits ? a.hits > b.hits : a.votes > b.votes;
    });
    std::vector<BlindHypothesis> ranked;
    ranked.reserve(hypotheses.size());
    for (const std::size_t i : order) ranked.push_back(std::move(hypotheses[i]));
    hypotheses = std::move(ranked);
}

SolveHint verification_hint(const BlindHypothesis& hypothesis, std::uint32_t width, std::uint32_t height) {
    SolveHint hint;
    hint.ra = hypothesis.centre.ra;
    hint.dec = hypothesis.centre.dec;
    // A field radius of 1.39 degrees gives about 0.35; a very small field still gets 0.02 and a
    // wide one no more than 0.4.
    hint.radius_deg = std::clamp(field_radius_deg(hypothesis, width, height) * 0.25, 0.02, 0.4);
    hint.scale_arcsec_px = hypothesis.scale;
    hint.scale_tolerance = 0.15;
    hint.sip_order = 0;
    return hint;
}

// At least 1 even for zero workers: a batch size of 0 would keep solve_blind_core's loop from
// advancing.
std::size_t first_batch_size(std::size_t workers) { return std::min<std::size_t>(std::max<std::size_t>(workers, 1), 4); }

std::size_t next_batch_size(std::size_t size, std::size_t workers) {
    return std::min(2 * size, std::max<std::size_t>(workers, 1));
}

std::optional<PlateFit> verify_hypothesis_batch(std::span<const BlindHypothesis> batch,
                                                const VerificationContext& context) {
    std::vector<std::optional<PlateFit>> fits(batch.size());
    std::atomic<std::size_t> earliest{batch.size()};  // the earliest accepted position so far
    platform::parallel_for(batch.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Positions in a range rise, so the rest are beaten too.
            if (i > earliest.load(std::memory_order_relaxed)) return;
            BeatenInBatch beaten(earliest, i);
            fits[i] = verify_hypothesis(batch[i], context, beaten);
            if (!fits[i]) continue;
            std::size_t current = earliest.load(std::memory_order_relaxed);
            // Lowers the shared minimum: a failed exchange reloads current, and the loop ends once
            // i is stored or an earlier position is already there.
            while (i < current && !earliest.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
            }
        }
    });
    // A position is skipped or stopped just when an earlier one was accepted, so whatever precedes
    // the winner was fully tried and refused.
    const std::size_t winner = earliest.load();
    if (winner == batch.size()) return std::nullopt;
    return std::move(fits[winner]);
}

}  // namespace vantu::core
