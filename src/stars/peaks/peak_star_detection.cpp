/*
 * Chains the detector's steps: the light and smoothed planes, candidates from the smoothed plane
 * and its noise, measurement on the light plane, and acceptance against a grid of exclusion
 * circles. Within a block the workers only read the grid; it grows in the serial loop that
 * follows. Sorting by flux comes last, because acceptance follows candidate order and not measured
 * flux.
 */
#include "stars/peaks/peak_star_detection.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/checked.hpp"
#include "core/flux_order.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stars/peaks/circle_median.hpp"
#include "stars/peaks/peak_candidates.hpp"
#include "stars/peaks/peak_measurement.hpp"
#include "stars/peaks/peak_planes.hpp"
#include "stars/peaks/radius_grid.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t smallest_side = 5;
constexpr double grid_cell = 64.0;
// Only the starting search reach of the grid; each accepted star brings its own radius.
constexpr double initial_exclusion_radius = 2.0;
constexpr std::size_t candidates_per_block = 512;

}  // namespace

std::vector<PeakStar> detect_peak_stars(std::span<const std::array<float, 3>> light, std::size_t width,
                                        std::size_t height) {
    // The product is checked for overflow, since a wrapped one could happen to equal the length of
    // the light.
    const auto pixels = base::checked_mul(width, height);
    if (!pixels || *pixels != light.size())
        throw std::logic_error("light must be width * height values: " + std::to_string(light.size()) +
                               " pixels for " + std::to_string(width) + " * " + std::to_string(height) + " = " +
                               (pixels ? std::to_string(*pixels) : std::string("an overflow")));
    // Tested after the length, so a small image of the wrong length still throws.
    if (width < smallest_side || height < smallest_side) return {};

    const PeakPlanes planes = peak_planes(light, width, height);
    const PlaneView light_plane{planes.light.span(), width, height};
    const PlaneView smoothed{planes.smoothed.span(), width, height};
    const CircleTable circles;
    const std::vector<PeakCandidate> candidates = peak_candidates(smoothed, circles, peak_noise(smoothed.samples));

    // Candidates are measured a block at a time in parallel; only the proximity test and
    // the acceptance, which depend on the stars accepted before, run in candidate order. A
    // candidate already covered by a star of an earlier block is never measured: later
    // stars only add cover.
    std::vector<PeakStar> stars;
    RadiusGrid accepted(grid_cell, initial_exclusion_radius, double(width), double(height));
    for (std::size_t first = 0; first < candidates.size(); first += candidates_per_block) {
        // The last block may be short: 1300 candidates give blocks of 512, 512 and 276.
        const std::size_t count = std::min(candidates_per_block, candidates.size() - first);
        // The workers see the grid as the previous block left it, so a candidate measured here can
        // still be refused below.
        const auto measured = platform::parallel_map<std::optional<MeasuredPeak>>(count, 4, [&](std::size_t i) {
            const PeakCandidate& candidate = candidates[first + i];
            if (accepted.covers(double(candidate.x), double(candidate.y))) return std::optional<MeasuredPeak>();
            return std::optional(measure_peak(light_plane, circles, candidate));
        });
        for (std::size_t i = 0; i < count; ++i) {
            const PeakCandidate& candidate = candidates[first + i];
            // The second test catches stars accepted earlier in this same block: when candidates 3
            // and 5 sit on one star, both are measured, and 5 is dropped if the circle added for 3
            // covers it.
            if (!measured[i] || accepted.covers(double(candidate.x), double(candidate.y))) continue;
            stars.push_back(measured[i]->star);
            // The circle is centred on the measured centroid, whereas the tests above use the
            // candidate's own position.
            accepted.add(measured[i]->star.x, measured[i]->star.y, measured[i]->exclusion_radius);
        }
    }
    core::sort_stars_by_flux_desc(stars);
    return stars;
}

}  // namespace vantu::stars
