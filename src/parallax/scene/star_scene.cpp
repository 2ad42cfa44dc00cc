/*
 * Turns the detected stars and the two light images into one scene. Overlapping detections are
 * pruned first, then every retained star adds its claim to one shared light model. Sprites are cut
 * from that model, so neighbours divide the pixels they share. The cut light is subtracted from a
 * copy of the stars light, which becomes the star field layer. Sprites near the background
 * distance are added to the starless light, and the others stay in the scene as flying stars.
 */
#include "parallax/scene/star_scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "base/saturating_cast.hpp"
#include "parallax/light/light_halving.hpp"
#include "parallax/scene/star_distances.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr double grid_cell = 64.0;
constexpr double large_light_radius = 30.0;

using CellKey = std::pair<std::int64_t, std::int64_t>;

// floor, not truncation, keeps the cells equally wide across zero: x = -1 falls in cell -1, while
// truncating would put it in cell 0 with x = 1.
CellKey cell_of(double x, double y) {
    return {base::saturating_cast<std::int64_t>(std::floor(x / grid_cell)),
            base::saturating_cast<std::int64_t>(std::floor(y / grid_cell))};
}

// Overlap pruning, brightest first: a detection on the core of a retained star, or an
// unmatched large one within twice a retained star's light radius, gives way to it.
std::vector<std::size_t> retained_stars(const std::vector<MatchedStar>& stars,
                                        const std::vector<StarFootprint>& footprints, double unmatched_pc) {
    // The grid holds retained stars only, so a pruned detection never suppresses a later one. The
    // result is a list of indices into `stars` in their given order, which makes the pruning
    // depend on that order.
    std::vector<std::size_t> retained;
    std::map<CellKey, std::vector<std::size_t>> grid;
    double largest_radius = 0.0;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const StarFootprint& footprint = footprints[i];
        const auto [cx, cy] = cell_of(footprint.x, footprint.y);
        // The search has to reach as far as the widest light radius retained so far can matter.
        // With a largest radius of 40 px, 80 / 64 rounds up to 2, so 5 × 5 cells are searched.
        const auto span = base::saturating_cast<std::int64_t>(std::ceil(2.0 * largest_radius / grid_cell));
        // A distance equal to unmatched_pc is the fallback value and counts as no distance of its
        // own. The comparison is exact, so the caller must pass the same number it filled in.
        const bool own_distance = stars[i].distance && *stars[i].distance != unmatched_pc;
        const bool large_without_distance = !own_distance && footprint.light_radius >= large_light_radius;
        bool overlaps = false;
        for (std::int64_t gx = cx - span; gx <= cx + span && !overlaps; ++gx) {
            for (std::int64_t gy = cy - span; gy <= cy + span && !overlaps; ++gy) {
                const auto cell = grid.find({gx, gy});
                if (cell == grid.end()) continue;
                for (std::size_t k : cell->second) {
                    const StarFootprint& other = footprints[k];
                    const double d = std::hypot(other.x - footprint.x, other.y - footprint.y);
                    // A retained core radius of 12 px blocks detections closer than 4 px; a core
                    // radius of 2 px still blocks those closer than 1 px. The second test uses the
                    // retained star's light radius, not the candidate's.
                    if (d < std::max(other.core_radius / 3.0, 1.0) ||
                        (large_without_distance && d < 2.0 * other.light_radius)) {
                        overlaps = true;
                        break;
                    }
                }
            }
        }
        if (overlaps) continue;
        retained.push_back(i);
        grid[{cx, cy}].push_back(i);
        largest_radius = std::max(largest_radius, footprint.light_radius);
    }
    return retained;
}

// Subtracts a sprite with sign -1 and puts it back with +1. Nothing is clipped here, so the star's
// box must lie inside the layer and its sprite must hold box_width × box_height pixels.
void add_sprite(LightImage& layer, const SceneStar& star, float sign) {
    for (std::size_t row = 0; row < star.box_height; ++row) {
        LightPixel* target = layer.pixels.data() + (star.box_y0 + row) * layer.width + star.box_x0;
        const LightPixel* source = star.sprite.data() + row * star.box_width;
        for (std::size_t col = 0; col < star.box_width; ++col)
            for (int c = 0; c < 3; ++c) target[col][c] += sign * source[col][c];
    }
}

// The index 9n/10 stays below n for a non-empty list: 20 stars give 18, 5 stars give 4. The max
// keeps the far depth from coming nearer than the background.
double far_depth(const std::vector<SceneStar>& flying, double background_pc) {
    if (flying.empty()) return background_pc;
    std::vector<double> distances;
    for (const SceneStar& star : flying) distances.push_back(star.distance_pc);
    const std::size_t index = 9 * distances.size() / 10;
    return std::max(total_order_rank(std::move(distances), index), background_pc);
}

double dust_depth(const std::vector<SceneStar>& flying, double background_pc) {
    std::vector<double> nearer;
    for (const SceneStar& star : flying)
        if (!star.is_galaxy && star.distance_pc < background_pc) nearer.push_back(star.distance_pc);
    if (nearer.size() < 10) return 0.9 * background_pc;
    const std::size_t middle = nearer.size() / 2;
    return total_order_rank(std::move(nearer), middle);
}

}  // namespace

void clamp_light_nonnegative(LightImage& layer) {
    platform::parallel_for(layer.pixels.size(), 16384, [&](std::size_t begin, std::size_t end) {
        // The comparison is false for NaN, which is what turns it into 0; std::max(sample, 0.0f)
        // would return the NaN.
        for (std::size_t i = begin; i < end; ++i)
            for (float& sample : layer.pixels[i]) sample = sample > 0.0f ? sample : 0.0f;
    });
}

std::expected<Scene, std::string> build_star_scene(LightImage starless, const LightImage& stars_light,
                                                   const std::vector<MatchedStar>& stars, double background_pc,
                                                   double unmatched_pc, double pixels_per_radian,
                                                   const StarSceneSettings& settings) {
    if (starless.width != stars_light.width || starless.height != stars_light.height)
        return std::unexpected(std::string("the starless and star images must be the same size"));
    const std::size_t width = stars_light.width;
    const std::size_t height = stars_light.height;

    const StarImageLevel level = measure_star_level(stars_light, settings.level_floor);
    std::vector<std::pair<double, double>> positions;
    positions.reserve(stars.size());
    for (const MatchedStar& star : stars) positions.emplace_back(star.x, star.y);
    const std::vector<StarFootprint> footprints = measure_star_footprints(stars_light, level, settings, positions);
    const std::vector<std::size_t> retained = retained_stars(stars, footprints, unmatched_pc);

    // `peaks` runs parallel to `retained` (index r), while `footprints` runs parallel to `stars`
    // (index i). Mixing the two indices pairs a star with another star's peak.
    std::vector<float> peaks;
    peaks.reserve(retained.size());
    StarLightModel model = empty_star_light_model(width, height);
    for (std::size_t i : retained) peaks.push_back(peak_brightness(stars_light, footprints[i].x, footprints[i].y));
    // The model must hold all retained stars before the first cut, those beyond max_stars
    // included; otherwise a flying star would also take light that belongs to a neighbour.
    for (std::size_t r = 0; r < retained.size(); ++r) add_star_to_model(model, footprints[retained[r]], peaks[r], height);

    // The minimum is taken in 64 bits before the cast, so a huge max_stars cannot be truncated to
    // a small count. A max_stars of 0 lets no star fly.
    const std::size_t flying_count =
        settings.max_stars ? static_cast<std::size_t>(std::min<std::uint64_t>(retained.size(), *settings.max_stars))
                           : retained.size();
    std::vector<SceneStar> flying = platform::parallel_map<SceneStar>(flying_count, 1, [&](std::size_t r) {
        const std::size_t i = retained[r];
        StarSprite cut = cut_star_light(stars_light, model, footprints[i], peaks[r]);
        SceneStar star;
        star.sprite = std::move(cut.light);
        star.box_x0 = cut.box.x0;
        star.box_y0 = cut.box.y0;
        // An empty box gets size 0 explicitly, because subtracting its unsigned corners could wrap
        // round to a huge size.
        star.box_width = cut.box.empty() ? 0 : cut.box.x1 - cut.box.x0;
        star.box_height = cut.box.empty() ? 0 : cut.box.y1 - cut.box.y0;
        star.x = stars[i].x;
        star.y = stars[i].y;
        star.distance_pc = stars[i].distance.value_or(background_pc);
        return star;
    });

    // Subtraction works on a copy because take_out_star_light below still needs the unchanged
    // stars light to work out each share.
    LightImage star_field = stars_light;
    for (const SceneStar& star : flying) add_sprite(star_field, star, -1.0f);
    // The share of the stars that do not fly is removed and kept nowhere. With the setting off, it
    // stays visible in the star field.
    if (settings.drop_small_stars)
        for (std::size_t r = flying_count; r < retained.size(); ++r)
            take_out_star_light(star_field, stars_light, model, footprints[retained[r]], peaks[r]);
    model = {};
    // Clamping waits until all subtractions are done and comes before the halos, so that these
    // take no negative light from the layer.
    clamp_light_nonnegative(star_field);
    // One star at a time, since each call changes the layer the next one reads. It also precedes
    // the split below, so a sprite returned to the field brings its halo along.
    for (SceneStar& star : flying) widen_star_halo(star, star_field);

    LightImage field = std::move(starless);
    std::vector<SceneStar> remaining;
    for (SceneStar& star : flying) {
        // With a band of 0.02 and a background of 1000, stars from 980 to 1020 are merged into the
        // field. `remaining` keeps the order of the others.
        if (std::fabs(star.distance_pc - background_pc) <= settings.background_band * background_pc)
            add_sprite(field, star, 1.0f);
        else
            remaining.push_back(std::move(star));
    }

    Scene scene;
    scene.background_pc = background_pc;
    scene.unmatched_pc = unmatched_pc;
    scene.pixels_per_radian = pixels_per_radian;
    // Both depths look only at the stars still flying and must be worked out before `remaining` is
    // moved into the scene.
    scene.far_pc = far_depth(remaining, background_pc);
    scene.dust_pc = dust_depth(remaining, background_pc);
    scene.field_layer = std::make_shared<const LayerBuffer>(build_scene_layer_levels(std::move(field)));
    scene.star_field_layer = std::make_shared<const LayerBuffer>(build_scene_layer_levels(std::move(star_field)));
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::move(remaining));
    scene.planes = std::make_shared<const std::vector<DepthPlane>>();
    return scene;
}

}  // namespace vantu::parallax
