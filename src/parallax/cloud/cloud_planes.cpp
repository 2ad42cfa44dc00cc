/*
 * Turns cloud candidates and dust regions into depth planes in front of the background. Each
 * candidate is first assigned to the region carrying most of its weight, if that share is large
 * enough; then each region gives at most one plane, and the unassigned candidates follow with at
 * most one each. A candidate's own distance is preferred to one estimated from star counts, and
 * planes too close to the background are dropped. Clouds in the dust that holds the focus get no
 * plane. The region stars are collected before either step because both read them.
 */
#include "parallax/cloud/cloud_planes.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "base/float_text.hpp"
#include "parallax/cloud/region_plane_mask.hpp"
#include "parallax/plane/plane_mask_crop.hpp"

namespace vantu::parallax {
namespace {

// A plane may lie at no more than 85 % of the background's distance: 850 pc when the background is
// at 1000 pc.
constexpr double nearest_plane_share = 0.85;
constexpr double least_region_share = 0.25;
constexpr float on_mask = 0.5f;
constexpr std::ptrdiff_t focus_reach_cells = 2;

std::string whole(double value) { return base::format_fixed(value, 0); }

// Gives "A", "A and B" or "A, B and C". The list must hold at least one cloud, as its ends are
// read unchecked.
std::string joined_names(const std::vector<const CloudCandidate*>& clouds) {
    if (clouds.size() == 1) return clouds.front()->name;
    std::string head;
    for (std::size_t i = 0; i + 1 < clouds.size(); ++i) head += (i == 0 ? "" : ", ") + clouds[i]->name;
    return head + " and " + clouds.back()->name;
}

std::string star_count_basis(const StarCountDistance& estimate) {
    return "Gaia star counts, " + std::to_string(estimate.stars_in_front) + " stars in front, " +
           whole(estimate.lower) + "-" + whole(estimate.upper) + " pc";
}

// A quarter of a cell in pixels, 10 for a cell of 40. The floor of 1 keeps the sampling loops
// advancing when cells are smaller than 4 pixels.
std::size_t sample_step(double cell) { return std::max<std::size_t>(base::saturating_cast<std::size_t>(0.25 * cell), 1); }

// The region the candidate's mask lies on with at least a quarter of its weight; none otherwise.
std::optional<std::size_t> region_under(const CloudCandidate& candidate, const CloudRegions& regions) {
    const PlaneMask& mask = candidate.mask;
    const std::size_t step = sample_step(regions.cell);
    std::vector<double> weights(regions.region_count, 0.0);
    double total = 0.0;
    for (std::size_t row = 0; row < mask.height; row += step)
        for (std::size_t column = 0; column < mask.width; column += step) {
            const float value = mask.values[row * mask.width + column];
            if (!(value > 0.0f)) continue;
            // Weight off the image or on unlabelled cells still counts in the total, so the share
            // is of the whole sampled mask: with 100 in total, a region needs 25.
            total += value;
            const double cx = static_cast<double>(mask.x0 + column) + 0.5;
            const double cy = static_cast<double>(mask.y0 + row) + 0.5;
            if (!(cx < static_cast<double>(regions.width) && cy < static_cast<double>(regions.height))) continue;
            const std::int64_t label = regions.labels[regions.cell_at(cx, cy)];
            if (label >= 0) weights[static_cast<std::size_t>(label)] += value;
        }
    if (weights.empty() || !(total > 0.0)) return std::nullopt;
    std::size_t best = 0;
    // On equal weights the higher region number wins.
    for (std::size_t r = 1; r < weights.size(); ++r)
        if (weights[r] >= weights[best]) best = r;
    if (!(weights[best] >= least_region_share * total)) return std::nullopt;
    return best;
}

// The region of the labelled cell nearest the focus cell within two cells; none when the
// focus lies off the image or no labelled cell is that near.
std::optional<std::size_t> focus_region(const CloudRegions& regions, ImagePoint focus) {
    const auto [x, y] = focus;
    // The negated test turns away a NaN focus too, so cell_at is called only with a point on the
    // image.
    if (!(x >= 0.0 && y >= 0.0 && x < static_cast<double>(regions.width) && y < static_cast<double>(regions.height)))
        return std::nullopt;
    const std::size_t focus_cell = regions.cell_at(x, y);
    const auto fc = static_cast<std::ptrdiff_t>(focus_cell % regions.cols);
    const auto fr = static_cast<std::ptrdiff_t>(focus_cell / regions.cols);
    const auto cols = static_cast<std::ptrdiff_t>(regions.cols);
    const auto rows = static_cast<std::ptrdiff_t>(regions.rows);
    std::optional<std::size_t> nearest;
    std::ptrdiff_t nearest_distance = 0;
    for (std::ptrdiff_t r = std::max<std::ptrdiff_t>(fr - focus_reach_cells, 0);
         r <= std::min(fr + focus_reach_cells, rows - 1); ++r)
        for (std::ptrdiff_t c = std::max<std::ptrdiff_t>(fc - focus_reach_cells, 0);
             c <= std::min(fc + focus_reach_cells, cols - 1); ++c) {
            const std::int64_t label = regions.labels[static_cast<std::size_t>(r * cols + c)];
            if (label < 0) continue;
            // Squared distance in cells; the strict comparison below keeps the first of equals in
            // row order. The window is a 5 by 5 square, so its corners, at 8, still count as near.
            const std::ptrdiff_t distance = (c - fc) * (c - fc) + (r - fr) * (r - fr);
            if (!nearest || distance < nearest_distance) {
                nearest = static_cast<std::size_t>(label);
                nearest_distance = distance;
            }
        }
    return nearest;
}

// The regions by decreasing area, equal areas by region number.
std::vector<std::size_t> regions_by_area(const CloudRegions& regions) {
    std::vector<double> areas(regions.region_count, 0.0);
    for (std::size_t cell = 0; cell < regions.labels.size(); ++cell)
        if (regions.labels[cell] >= 0)
            areas[static_cast<std::size_t>(regions.labels[cell])] += static_cast<double>(regions.cell_area(cell));
    std::vector<std::size_t> order(regions.region_count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    return order;
}

// The distances of the stars on the candidate's mask (its value there at least 0.5).
std::vector<double> distances_on_mask(const PlaneMask& mask, const std::vector<StarWithDistance>& stars) {
    std::vector<double> distances;
    for (const StarWithDistance& star : stars) {
        // Whole-number star positions are pixel centres, so 12.4 falls on column 12. Stars more
        // than half a pixel off the left or top are dropped before the cast to an unsigned type.
        if (star.x < -0.5 || star.y < -0.5) continue;
        const auto x = base::saturating_cast<std::size_t>(std::round(star.x));
        const auto y = base::saturating_cast<std::size_t>(std::round(star.y));
        if (x < mask.x0 || y < mask.y0 || x >= mask.x0 + mask.width || y >= mask.y0 + mask.height) continue;
        if (mask.values[(y - mask.y0) * mask.width + (x - mask.x0)] >= on_mask) distances.push_back(star.distance);
    }
    return distances;
}

// Holds the state of one build: region_stars_ and planes_ fill up as it runs, and the planes are
// moved out at the end, so a builder serves a single call. Regions and stars are kept by reference
// and must outlive it.
class CloudPlaneBuilder {
public:
    CloudPlaneBuilder(const std::optional<CloudRegions>& regions, const std::vector<StarWithDistance>& stars,
                      ImagePoint focus, double background_pc, base::ProgressSink* progress)
        : regions_(regions), stars_(stars), focus_(focus), background_(background_pc),
          nearest_(nearest_plane_share * background_pc), progress_(progress) {}

    std::vector<PlaneCandidate> build(std::vector<CloudCandidate> candidates) {
        // The buckets point into candidates, which therefore must not be resized or reordered
        // until the planes are built.
        std::vector<std::vector<const CloudCandidate*>> buckets(regions_ ? regions_->region_count : 0);
        std::vector<const CloudCandidate*> unmatched;
        for (const CloudCandidate& candidate : candidates) {
            const std::optional<std::size_t> region = regions_ ? region_under(candidate, *regions_) : std::nullopt;
            if (region)
                buckets[*region].push_back(&candidate);
            else
                unmatched.push_back(&candidate);
        }
        if (regions_) {
            region_stars_ = collect_region_stars(*regions_, stars_);
            // An empty own_dust equals no region, so without a focus region only contains_focus
            // can mark the nebula's dust.
            const std::optional<std::size_t> own_dust = focus_region(*regions_, focus_);
            // Largest first, which also settles the order of the planes and the numbers of the
            // unnamed dust clouds.
            for (const std::size_t region : regions_by_area(*regions_))
                build_region_plane(region, buckets[region], own_dust == region);
        }
        for (const CloudCandidate* candidate : unmatched) build_cloud_plane(*candidate);
        return std::move(planes_);
    }

private:
    void note(const std::string& text) const { base::report_note(progress_, text); }

    void build_region_plane(std::size_t region, std::vector<const CloudCandidate*> bucket, bool holds_focus) {
        // Heaviest mask first: the front cloud names the plane, and the first one with a basis
        // supplies the distance.
        std::ranges::stable_sort(bucket, [](const CloudCandidate* a, const CloudCandidate* b) {
            return mask_weight(a->mask) > mask_weight(b->mask);
        });
        const bool own_dust = holds_focus || std::ranges::any_of(bucket, [](const CloudCandidate* candidate) {
                                  return candidate->contains_focus;
                              });
        // The nebula's own dust gets no plane, so this branch only reports; the estimate goes into
        // a note and places nothing.
        if (own_dust) {
            if (auto estimate = region_star_count_distance(*regions_, region, region_stars_))
                note("the Gaia star counts put the nebula's dust at " + whole(estimate->distance) + " pc (" +
                     whole(estimate->lower) + "-" + whole(estimate->upper) + "), " +
                     std::to_string(estimate->stars_in_front) + " stars in front of it");
            if (!bucket.empty()) {
                const char* suffix = bucket.size() == 1 ? "s" : "";
                note(joined_names(bucket) + " lie" + suffix + " in the nebula's own dust and stay" + suffix +
                     " with it");
            }
            return;
        }

        double distance = 0.0;
        std::string basis;
        const auto with_distance =
            std::ranges::find_if(bucket, [](const CloudCandidate* candidate) { return candidate->basis.has_value(); });
        // A cloud's own distance settles the matter: when it is out of range the region gets no
        // plane, and star counts are not tried instead.
        if (with_distance != bucket.end()) {
            distance = (*with_distance)->distance;
            basis = *(*with_distance)->basis;
            if (!(distance <= nearest_ && distance < background_)) return;
        } else {
            const std::optional<StarCountDistance> estimate = region_star_count_distance(*regions_, region, region_stars_);
            if (!estimate) return;
            distance = estimate->distance;
            basis = star_count_basis(*estimate);
            // The upper bound must also lie in front of the background: 700 pc with a range
            // reaching 1100 is dropped against a background at 1000.
            if (!(distance <= nearest_ && estimate->upper < background_)) return;
        }

        std::optional<PlaneMask> mask = region_plane_mask(*regions_, region);
        if (!mask) return;
        for (const CloudCandidate* candidate : bucket) mask = merge_plane_masks(*mask, candidate->mask);

        PlaneCandidate plane{"", std::move(*mask), std::move(basis), std::nullopt, distance, true};
        if (bucket.empty()) {
            // Counted only after the checks above have passed, so the numbers run 1, 2, 3 without
            // gaps.
            plane.name = "dust cloud " + std::to_string(++unnamed_clouds_);
        } else {
            plane.name = bucket.front()->name;
            plane.catalog_name = plane.name;
            if (bucket.size() >= 2) {
                const std::vector<const CloudCandidate*> others(bucket.begin() + 1, bucket.end());
                const char* suffix = others.size() == 1 ? "s" : "";
                note(joined_names(others) + " lie" + suffix + " in " + plane.name + "'s dust and move" + suffix +
                     " with it");
            }
        }
        planes_.push_back(std::move(plane));
    }

    // Handles a cloud that matched no region. Its plane keeps the candidate's own mask and name,
    // and a cloud containing the focus is left out, as in the region case.
    void build_cloud_plane(const CloudCandidate& candidate) {
        if (candidate.contains_focus) return;
        double distance = 0.0;
        std::string basis;
        if (candidate.basis) {
            if (!(candidate.distance <= nearest_)) return;
            distance = candidate.distance;
            basis = *candidate.basis;
        } else {
            // Without regions region_stars_ stays unfilled, so there is nothing to compare the
            // cloud's stars with.
            if (!regions_) return;
            // Sets the stars on the mask against those of the clear area. The last argument is how
            // many times larger the clear area is: 50000 against a mask weight of 10000 gives 5.
            const std::optional<StarCountDistance> estimate = cloud_distance_from_star_counts(
                distances_on_mask(candidate.mask, stars_), region_stars_.clear,
                region_stars_.clear_area / mask_weight(candidate.mask));
            if (!estimate || !(estimate->upper < background_ && estimate->distance <= nearest_)) return;
            distance = estimate->distance;
            basis = star_count_basis(*estimate);
        }
        planes_.push_back({candidate.name, candidate.mask, std::move(basis), candidate.name, distance, true});
    }

    const std::optional<CloudRegions>& regions_;
    const std::vector<StarWithDistance>& stars_;
    ImagePoint focus_;
    double background_;
    double nearest_;
    base::ProgressSink* progress_;
    RegionStars region_stars_;
    std::size_t unnamed_clouds_ = 0;
    std::vector<PlaneCandidate> planes_;
};

}  // namespace

std::vector<PlaneCandidate> build_cloud_planes(std::vector<CloudCandidate> candidates,
                                               const std::optional<CloudRegions>& regions,
                                               const std::vector<StarWithDistance>& stars, ImagePoint focus,
                                               double background_pc, base::ProgressSink* progress) {
    // A fresh builder for each call, so unnamed clouds are numbered from 1 again.
    return CloudPlaneBuilder(regions, stars, focus, background_pc, progress).build(std::move(candidates));
}

}  // namespace vantu::parallax
