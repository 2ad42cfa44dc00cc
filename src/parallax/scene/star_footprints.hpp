#pragma once

// How large each detected star is in the stars light, and which part of each pixel's light
// belongs to which star: footprints grown ring by ring until they drop below a threshold, a
// smooth claim weight, and a model of all stars' light that divides shared pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

struct StarSceneSettings {
    std::optional<std::uint64_t> max_stars;
    std::size_t smallest_radius = 3;
    std::size_t largest_radius = 200;
    double background_band = 0.02;
    float level_floor = 0.004f;
    bool drop_small_stars = true;
};

struct StarImageLevel {
    float level = 0.0f;      // median light sum of the sampled pixels
    float threshold = 0.0f;  // the brightness a ring must keep to count as star light
};

struct StarFootprint {
    double x = 0.0;
    double y = 0.0;
    double core_radius = 0.0;   // claimed fully within
    double light_radius = 0.0;  // the claim ends here
    float local_background = 0.0f;
};

// The sums of all claims per pixel, width × height each.
struct StarLightModel {
    std::vector<float> weight_sum;
    std::vector<float> model_sum;
    std::size_t width = 0;
};

// A flying star's light over its box.
struct StarSprite {
    PixelBox box;
    std::vector<LightPixel> light;  // box width × box height, row-major
};

float light_sum(const LightPixel& pixel);

StarImageLevel measure_star_level(const LightImage& stars, float level_floor);
float ring_median_light(const LightImage& stars, double cx, double cy, std::size_t radius);
std::vector<StarFootprint> measure_star_footprints(const LightImage& stars, const StarImageLevel& level,
                                                   const StarSceneSettings& settings,
                                                   std::span<const std::pair<double, double>> positions);
float peak_brightness(const LightImage& stars, double x, double y);
PixelBox footprint_box(const StarFootprint& footprint, std::size_t width, std::size_t height);
std::optional<float> footprint_weight(const StarFootprint& footprint, std::size_t col, std::size_t row);

StarLightModel empty_star_light_model(std::size_t width, std::size_t height);
void add_star_to_model(StarLightModel& model, const StarFootprint& footprint, float peak, std::size_t height);

// The fraction of the pixel's light (all channels alike) that belongs to the star; 0 where
// the star does not claim it.
float light_share(const StarLightModel& model, const LightImage& stars, const StarFootprint& footprint, float peak,
                  std::size_t col, std::size_t row);

StarSprite cut_star_light(const LightImage& stars, const StarLightModel& model, const StarFootprint& footprint,
                          float peak);
// Lowers `layer` by the star's share of the stars light over its box; may go below 0.
void take_out_star_light(LightImage& layer, const LightImage& stars, const StarLightModel& model,
                         const StarFootprint& footprint, float peak);
// A large flying star takes the layer's light around it into its sprite; the total is kept.
void widen_star_halo(SceneStar& star, LightImage& layer);

}  // namespace vantu::parallax
