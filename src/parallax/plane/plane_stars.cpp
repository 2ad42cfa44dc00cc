#include "parallax/plane/plane_stars.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "parallax/light/light_halving.hpp"
#include "parallax/scene/pixel_box.hpp"

namespace vantu::parallax {
namespace {

constexpr double distance_tolerance = 0.02;
constexpr float inside_mask = 0.5f;

// The pixel a star's position rounds to (halves away from zero, below 0 as 0); none left of
// or above the image by more than half a pixel.
std::optional<std::pair<std::size_t, std::size_t>> star_pixel(const SceneStar& star) {
    if (star.x < -0.5 || star.y < -0.5) return std::nullopt;
    return std::pair(base::saturating_cast<std::size_t>(std::round(star.x)),
                     base::saturating_cast<std::size_t>(std::round(star.y)));
}

bool carries(const DepthPlane& plane, const SceneStar& star) {
    if (!(std::fabs(star.distance_pc - plane.distance_pc) <= distance_tolerance * plane.distance_pc)) return false;
    const auto pixel = star_pixel(star);
    if (!pixel) return false;
    const auto [x, y] = *pixel;
    const PlaneMask& mask = plane.mask;
    if (x < mask.x0 || y < mask.y0 || x >= mask.x0 + mask.width || y >= mask.y0 + mask.height) return false;
    return mask.values[(y - mask.y0) * mask.width + (x - mask.x0)] >= inside_mask;
}

void add_into(LightImage& target, std::size_t x0, std::size_t y0, const LightPixel* source, std::size_t width,
              std::size_t height) {
    for (std::size_t row = 0; row < height; ++row) {
        LightPixel* line = target.pixels.data() + (y0 + row) * target.width + x0;
        for (std::size_t column = 0; column < width; ++column)
            for (int c = 0; c < 3; ++c) line[column][c] += source[row * width + column][c];
    }
}

// The plane's level 0 widened to hold its stars' sprites, with their light added in order.
void paint_stars(DepthPlane& plane, const std::vector<const SceneStar*>& stars) {
    const LightImage& old = plane.levels.front();
    PixelBox box{plane.origin_x, plane.origin_y, plane.origin_x + old.width, plane.origin_y + old.height};
    for (const SceneStar* star : stars) {
        box.x0 = std::min(box.x0, star->box_x0);
        box.y0 = std::min(box.y0, star->box_y0);
        box.x1 = std::max(box.x1, star->box_x0 + star->box_width);
        box.y1 = std::max(box.y1, star->box_y0 + star->box_height);
    }
    LightImage level0;
    level0.width = box.width();
    level0.height = box.height();
    level0.pixels.assign(level0.width * level0.height, LightPixel{0.0f, 0.0f, 0.0f});
    add_into(level0, plane.origin_x - box.x0, plane.origin_y - box.y0, old.pixels.data(), old.width, old.height);
    for (const SceneStar* star : stars)
        add_into(level0, star->box_x0 - box.x0, star->box_y0 - box.y0, star->sprite.data(), star->box_width,
                 star->box_height);
    plane.levels = build_plane_levels(std::move(level0));
    plane.origin_x = box.x0;
    plane.origin_y = box.y0;
    plane.has_light = true;
}

}  // namespace

Scene merge_stars_into_planes(Scene scene, std::vector<DepthPlane> planes) {
    // The list is shared read-only, so the merge works on a copy of its own.
    std::vector<SceneStar> stars = *scene.stars;
    std::vector<std::vector<const SceneStar*>> assigned(planes.size());
    std::vector<bool> merged(stars.size(), false);
    for (std::size_t i = 0; i < stars.size(); ++i) {
        if (stars[i].is_galaxy) continue;
        for (std::size_t p = 0; p < planes.size(); ++p)
            if (carries(planes[p], stars[i])) {
                assigned[p].push_back(&stars[i]);
                merged[i] = true;
                break;
            }
    }
    for (std::size_t p = 0; p < planes.size(); ++p)
        if (!assigned[p].empty()) paint_stars(planes[p], assigned[p]);

    std::vector<SceneStar> remaining;
    remaining.reserve(stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (!merged[i]) remaining.push_back(std::move(stars[i]));
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::move(remaining));
    scene.planes = std::make_shared<const std::vector<DepthPlane>>(std::move(planes));
    return scene;
}

}  // namespace vantu::parallax
