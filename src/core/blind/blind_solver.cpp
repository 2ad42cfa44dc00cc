/*
 * Finds the sky position and scale of an image from its star list and a pattern index.
 * solve_blind_core feeds star quadruples from two generators into one PatternSearch, which
 * collects votes; the voted hypotheses are then smoothed, thinned, scored, ranked and verified in
 * batches until one gives an acceptable fit. Scoring has to come before ranking, which reads the
 * hit counts. solve_blind runs this with few stars first, again with more if that finds no
 * solution, and may refine the result. Errors and cancellation leave through VANTU_TRY at the step
 * where they occur.
 */
#include "core/blind/blind_solver.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/result.hpp"
#include "base/saturating_cast.hpp"
#include "core/blind/blind_debug.hpp"
#include "core/blind/blind_index_lookup.hpp"
#include "core/blind/blind_quad_code.hpp"
#include "core/blind/blind_votes.hpp"
#include "core/solve/hinted_solver.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// At most 32, because search_spread_quads marks each spread position with one bit of a 32-bit
// mask.
constexpr std::size_t max_spread_stars = 32;
// Falling divisors give growing radii: with a shorter side of 1600 pixels, 100 pixels first and
// 800 last.
constexpr double neighbour_divisors[] = {16, 11, 8, 5.6, 4, 2.8, 2};
constexpr std::size_t neighbourhood_size = 5;
constexpr std::size_t match_grid_stars = 200;

struct QuadIndices {
    std::uint32_t a, b, c, d;
    friend bool operator==(const QuadIndices&, const QuadIndices&) = default;
};

struct QuadIndicesHash {
    std::size_t operator()(const QuadIndices& q) const {
        std::uint64_t h = (std::uint64_t{q.a} << 32 | q.b) * 0x9E3779B97F4A7C15ull;
        h ^= (std::uint64_t{q.c} << 32 | q.d) + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Every image quadruple goes through here: its code keys, their index candidates, and a vote
// for every candidate whose scale and shape fit.
class PatternSearch {
public:
    // The index and options are held by reference and must outlive the search.
    PatternSearch(const catalog::BlindIndex& index, std::uint32_t width, std::uint32_t height,
                  const BlindSolveOptions& options)
        : index_(index), centre_{width / 2.0, height / 2.0}, options_(options) {}

    // A quadruple seen before adds nothing.
    template <class Tried>
    std::expected<void, CoreError> try_quad(Tried& tried, typename Tried::key_type indices,
                                            const QuadPositions& positions) {
        // Each generator brings its own set, so four stars found by both can vote once in each.
        if (!tried.insert(indices).second) return {};
        const auto canonical = order_quad_stars(positions);
        if (!canonical) return {};
        ++funnel_.quads;
        for (const std::uint64_t key : quad_code_keys(quad_code(canonical->positions))) {
            const SlotRange range = VANTU_TRY(index_key_range(index_, key));
            funnel_.candidates += range.end - range.begin;
            for (std::uint64_t slot = range.begin; slot < range.end; ++slot) {
                const std::uint32_t number = VANTU_TRY(index_candidate_pattern(index_, slot));
                const catalog::BlindPattern& pattern = read_index_pattern(index_, number);
                // Arcseconds per pixel: a pattern side of 0.5 degrees matched to 900 pixels gives
                // 1800 / 900 = 2.
                const double scale = double(pattern.longest_side) * 3600.0 / canonical->longest;
                // Both limits are inclusive; a NaN scale is outside.
                if (!(scale >= options_.min_scale_arcsec_px && scale <= options_.max_scale_arcsec_px)) continue;
                ++funnel_.scale_ok;
                auto hypothesis = pattern_hypothesis(canonical->positions, pattern, centre_, scale);
                if (hypothesis) votes_.vote(std::move(*hypothesis));
            }
        }
        return {};
    }

    const BlindFunnel& funnel() const { return funnel_; }
    const VoteMap& votes() const { return votes_; }

private:
    const catalog::BlindIndex& index_;
    PixelPosition centre_;
    const BlindSolveOptions& options_;
    BlindFunnel funnel_;
    VoteMap votes_;
};

std::expected<void, CoreError> stop_if_asked(base::CancelPoll& cancel) {
    if (cancel.should_stop()) return std::unexpected(CoreError::cancelled());
    return {};
}

// Quadruples of the first `count` spread stars, for every count in turn.
std::expected<void, CoreError> search_spread_quads(PatternSearch& search, std::span<const PlanePoint> spread,
                                                   std::span<const std::uint32_t> pass_counts,
                                                   base::CancelPoll& cancel) {
    // Kept across the passes, so a larger count adds just the quadruples that use a new star: 8
    // stars give 70, and going to 10 gives 210 - 70 = 140 more.
    std::unordered_set<std::uint32_t> tried;  // four bits set: the spread positions used
    for (const std::uint32_t count : pass_counts) {
        VANTU_TRY(stop_if_asked(cancel));
        const std::uint32_t m = std::min<std::uint32_t>(static_cast<std::uint32_t>(spread.size()), count);
        for (std::uint32_t i = 0; i < m; ++i)
            for (std::uint32_t j = i + 1; j < m; ++j)
                for (std::uint32_t k = j + 1; k < m; ++k)
                    for (std::uint32_t l = k + 1; l < m; ++l) {
                        const std::uint32_t used = 1u << i | 1u << j | 1u << k | 1u << l;
                        VANTU_TRY(search.try_quad(tried, used, {spread[i], spread[j], spread[k], spread[l]}));
                    }
    }
    return {};
}

// Quadruples of each star's first five stars (in list order) within ever wider radii.
std::expected<void, CoreError> search_neighbour_quads(PatternSearch& search, const StarList& stars,
                                                      std::uint32_t width, std::uint32_t height,
                                                      base::CancelPoll& cancel) {
    // Shared by all stars and radii, since neighbouring stars and successive radii keep producing
    // the same quadruples.
    std::unordered_set<QuadIndices, QuadIndicesHash> tried;
    const double side = double(std::min(width, height));
    auto position = [&](std::uint32_t i) { return PlanePoint{stars[i].x, stars[i].y}; };
    std::uint32_t near[neighbourhood_size];
    for (const Star& star : stars) {
        VANTU_TRY(stop_if_asked(cancel));
        for (const double divisor : neighbour_divisors) {
            const double radius = side / divisor;
            std::size_t found = 0;
            // The scan takes the first five in list order, not the nearest. The star itself is at
            // distance 0, yet is left out when five earlier stars lie within the radius. Indices
            // go into near in ascending order, so four given stars have one QuadIndices value
            // whichever neighbourhood they came from.
            for (std::size_t i = 0; i < stars.size() && found < neighbourhood_size; ++i)
                if (std::hypot(stars[i].x - star.x, stars[i].y - star.y) <= radius)
                    near[found++] = static_cast<std::uint32_t>(i);
            // A wider radius may still reach four stars, so this goes on instead of leaving the
            // loop.
            if (found < 4) continue;
            for (std::size_t a = 0; a < found; ++a)
                for (std::size_t b = a + 1; b < found; ++b)
                    for (std::size_t c = b + 1; c < found; ++c)
                        for (std::size_t d = c + 1; d < found; ++d)
                            VANTU_TRY(search.try_quad(
                                tried, QuadIndices{near[a], near[b], near[c], near[d]},
                                {position(near[a]), position(near[b]), position(near[c]), position(near[d])}));
        }
    }
    return {};
}

// Position 500 of 1000 gives cell 3. Position 1000 gives 6, which the limit moves into the last
// cell.
std::int32_t spread_cell(double position, std::uint32_t extent) {
    return std::min(base::saturating_cast<std::int32_t>(position / extent * 6.0), 5);
}

}  // namespace

std::vector<PlanePoint> select_spread_stars(const StarList& stars, std::uint32_t width, std::uint32_t height) {
    std::vector<PlanePoint> spread;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> seen;  // stars per cell
    for (const Star& star : stars) {
        if (spread.size() == max_spread_stars) break;
        // A star beyond its cell's two is dropped for good, so a tight cluster inside one cell
        // yields two positions, and search_spread_quads then has nothing to try.
        if (++seen[{spread_cell(star.x, width), spread_cell(star.y, height)}] <= 2) spread.push_back({star.x, star.y});
    }
    return spread;
}

std::expected<PlateFit, CoreError> solve_blind_core(const StarList& stars, CatalogConeQuery cone_query,
                                                    const catalog::BlindIndex& index, std::uint32_t width,
                                                    std::uint32_t height, const BlindSolveOptions& options,
                                                    std::span<const std::uint32_t> pass_counts,
                                                    const ImageStarIndexOnDemand& image_star_index,
                                                    base::CancelPoll& cancel) {
    // Votes start from nothing in each call, which is why a later call has to cover the smaller
    // counts again.
    PatternSearch search(index, width, height, options);
    VANTU_TRY(search_spread_quads(search, select_spread_stars(stars, width, height), pass_counts, cancel));
    VANTU_TRY(search_neighbour_quads(search, stars, width, height, cancel));
    if (debug_setting("VANTU_DEBUG")) write_debug_line(funnel_line(search.funnel()));

    std::vector<BlindHypothesis> ranked = suppress_neighbour_bins(smooth_vote_bins(search.votes()));
    // prescored_count never exceeds the list size, so this can only shorten it. The tail cut here
    // has the fewest votes.
    ranked.resize(prescored_count(ranked.size(), count_multi_vote(ranked), options.max_verified_hypotheses,
                                  options.max_scored_hypotheses));
    const PointCellGrid grid = build_match_grid(stars, match_grid_stars, match_grid_cell_size(width, height));
    VANTU_TRY(stop_if_asked(cancel));
    score_hypotheses(ranked, cone_query, width, height, grid);
    rank_hypotheses(ranked);
    if (const auto truth = debug_truth()) write_debug_line(truth_line(ranked, *truth));

    // The cut follows the ranking, so the best by hits survive. The context takes the size after
    // the cut, as that is the number of chances given to the matchers.
    if (ranked.size() > options.max_verified_hypotheses) ranked.resize(options.max_verified_hypotheses);
    const VerificationContext context{stars, cone_query, width, height, options, image_star_index, ranked.size()};
    const std::size_t workers = platform::worker_count();
    // With 16 workers the batches hold 4, 8, 16, 16 and start at 0, 4, 12, 28: start moves by the
    // old size before the size grows.
    for (std::size_t start = 0, size = first_batch_size(workers); start < ranked.size();
         start += size, size = next_batch_size(size, workers)) {
        VANTU_TRY(stop_if_asked(cancel));
        const auto batch = std::span(ranked).subspan(start, std::min(size, ranked.size() - start));
        if (auto fit = verify_hypothesis_batch(batch, context)) return std::move(*fit);
    }
    return std::unexpected(CoreError::solve("no hypothesis verified (tried " + std::to_string(ranked.size()) + ")"));
}

std::expected<PlateFit, CoreError> solve_blind(const StarList& stars, CatalogConeQuery cone_query,
                                               const catalog::BlindIndex& index, std::uint32_t width,
                                               std::uint32_t height, const BlindSolveOptions& options,
                                               std::uint8_t sip_order, base::CancelPoll& cancel) {
    if (stars.size() < 6)
        return std::unexpected(
            CoreError::solve("only " + std::to_string(stars.size()) + " stars detected; need at least 6"));
    static constexpr std::uint32_t first_pass[] = {8};
    static constexpr std::uint32_t second_pass[] = {8, 10, 12, 16, 20, 26, 32};
    const ImageStarIndexOnDemand image_star_index(stars, width, height);
    auto fit =
        solve_blind_core(stars, cone_query, index, width, height, options, first_pass, image_star_index, cancel);
    // Just a solve failure leads to the wider search; cancellation and other errors are returned
    // at once.
    if (!fit && fit.error().kind == CoreError::Kind::solve)
        fit = solve_blind_core(stars, cone_query, index, width, height, options, second_pass, image_star_index,
                               cancel);
    if (!fit || sip_order < 2) return fit;
    VANTU_TRY(stop_if_asked(cancel));

    const SkyPosition middle = wcs_pixel_to_world(fit->wcs, width * 0.5, height * 0.5);
    // The scale tolerance narrows to 0.05 from the 0.15 in verification_hint, and this is where
    // the SIP order is first asked for, since verification uses order 0.
    const SolveHint hint{middle.ra, middle.dec, 0.0, scale_arcsec_px(fit->wcs), 0.05, sip_order, 1.0};
    auto refit = solve_hinted_core(stars, cone_query, hint, width, height);
    // A failed or poorer refit leaves the blind fit in place, so asking for SIP terms does not
    // turn a solution into a solve failure.
    if (refit && refit->matched_stars >= fit->matched_stars) return refit;
    return fit;
}

}  // namespace vantu::core
