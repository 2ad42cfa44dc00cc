#pragma once

// What drawing reads of a prepared scene: layers at distances, in light, built once by
// preparation and then only read (a star's sprite halvings are the one later write).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/once_built.hpp"
#include "parallax/scene/transmission_blocks.hpp"

namespace vantu::parallax {

// An object's ellipse in image pixels: axis a along (cos angle, sin angle), x right, y down.
struct PixelEllipse {
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;
    double b = 0.0;
    double angle = 0.0;  // radians
};

// A depth plane's soft mask over a box inside the image; outside the box a pixel is 0.
struct PlaneMask {
    std::vector<float> values;  // in [0, 1], width × height, row-major
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t width = 0;
    std::size_t height = 0;
};

// Per-channel transmission in [0.01, 1] over a box; values sit at whole pixel coordinates.
struct PlaneTransmission {
    std::vector<LightPixel> values;
    std::size_t x0 = 0;
    std::size_t y0 = 0;
    std::size_t width = 0;
    std::size_t height = 0;
};

// One detected star after sky matching: the detected position and, when matched, a distance.
struct MatchedStar {
    std::optional<double> distance;  // parsecs
    double x = 0.0;
    double y = 0.0;
};

// The further halvings of a sprite, built once by the first drawer that needs them.
using SpriteLevelsCache = OnceBuilt<std::vector<LightImage>>;

// One flying star or lifted galaxy.
struct SceneStar {
    std::vector<LightPixel> sprite;  // box_width × box_height, row-major
    std::size_t box_width = 0;
    std::size_t box_height = 0;
    std::size_t box_x0 = 0;
    std::size_t box_y0 = 0;
    double x = 0.0;
    double y = 0.0;
    double distance_pc = 0.0;
    SpriteLevelsCache levels_cache;
    bool is_galaxy = false;
};

struct DepthPlane {
    std::string name;
    LayerBuffer levels;  // down to 1 × 1
    PlaneMask mask;
    std::optional<PlaneTransmission> transmission;  // absent when the plane dims nothing
    OnceBuilt<TransmissionBlocks> transmission_blocks;  // of `transmission`, found by the first drawer
    std::size_t origin_x = 0;
    std::size_t origin_y = 0;
    double distance_pc = 0.0;
    bool has_light = false;
};

// The scene's dust as a coarse transmission grid; the last column and row reach the image edge.
struct DustLayer {
    std::vector<float> values;  // in [0.01, 1], cols × rows, row-major
    std::size_t width = 0;
    std::size_t height = 0;
    double cell = 0.0;
    std::size_t cols = 1;
    std::size_t rows = 1;
    float opacity = 1.0f;
    float reference_density = 0.0f;
    bool from_given_map = false;
};

struct Scene {
    std::shared_ptr<const LayerBuffer> field_layer;
    std::shared_ptr<const LayerBuffer> star_field_layer;
    std::shared_ptr<const std::vector<SceneStar>> stars;
    std::shared_ptr<const std::vector<DepthPlane>> planes;
    double background_pc = 0.0;
    double unmatched_pc = 0.0;
    double pixels_per_radian = 0.0;
    double far_pc = 0.0;
    double dust_pc = 0.0;
    std::shared_ptr<const DustLayer> dust;
};

// Bilinear over the map, a neighbour outside it counting as (1, 1, 1); (1, 1, 1) unless
// -1 < x - x0 < width and -1 < y - y0 < height.
LightPixel sample_plane_transmission(const PlaneTransmission& map, double x, double y);

// The transmission maps of the planes nearer than `background_pc`, in list order.
std::vector<const PlaneTransmission*> dimming_planes_before(const std::vector<DepthPlane>& planes,
                                                            double background_pc);

// Stars (not lifted galaxies) behind some nearer plane whose largest transmission channel at
// the star is at most 0.05; each star counts once.
std::size_t count_stars_behind_opaque_planes(const std::vector<SceneStar>& stars,
                                             const std::vector<DepthPlane>& planes);

}  // namespace vantu::parallax
