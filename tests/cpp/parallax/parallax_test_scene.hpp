#pragma once

// Small scenes for the camera, composition and fit tests, shared with the test module.
// The builder scene: a 64 × 48 background at 100 pc with a far field at 400 pc, a plane at
// 50 pc whose light reaches the left image edge and whose transmission map has an opaque
// corner, a 4 × 3 dust grid from a given map with one opaque cell, and three stars: one with
// a given distance, one behind the opaque dust cell and one behind the plane's opaque corner.

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "parallax/light/light_halving.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax::test_scene {

inline LightImage uniform_light(std::size_t width, std::size_t height, LightPixel value) {
    LightImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(width * height, value);
    return image;
}

// A smooth pattern with structure at every scale, so that sampling errors show.
inline LightImage patterned_light(std::size_t width, std::size_t height, float scale = 1.0f) {
    LightImage image = uniform_light(width, height, {0, 0, 0});
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x), fy = static_cast<double>(y);
            image.pixels[y * width + x] = {scale * static_cast<float>(1.0 + std::sin(0.31 * fx) * std::cos(0.17 * fy)),
                                           scale * static_cast<float>(0.5 + 0.4 * std::sin(0.05 * fx * fy)),
                                           scale * static_cast<float>(0.2 + 0.01 * fx + 0.02 * fy)};
        }
    return image;
}

inline LightImage star_sprite(std::size_t side, float peak) {
    LightImage sprite = uniform_light(side, side, {0, 0, 0});
    const double c = (static_cast<double>(side) - 1.0) / 2.0;
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
            const float v = peak * static_cast<float>(std::exp(-r2 / (side * side / 24.0)));
            sprite.pixels[y * side + x] = {v, 0.8f * v, 0.6f * v};
        }
    return sprite;
}

inline SceneStar make_star(double x, double y, double distance, std::size_t side, float peak, bool given = false) {
    SceneStar star;
    const LightImage sprite = star_sprite(side, peak);
    star.sprite.assign(sprite.pixels.begin(), sprite.pixels.end());
    star.box_width = side;
    star.box_height = side;
    star.box_x0 = static_cast<std::size_t>(std::floor(x)) - side / 2;
    star.box_y0 = static_cast<std::size_t>(std::floor(y)) - side / 2;
    star.x = x;
    star.y = y;
    star.distance_pc = distance;
    star.is_galaxy = given;
    return star;
}

// Only a background of one light level: every frame that stays inside the image is uniform.
inline Scene uniform_scene(std::size_t width, std::size_t height, float level) {
    Scene scene;
    scene.field_layer = std::make_shared<const LayerBuffer>(build_scene_layer_levels(uniform_light(width, height, {level, level, level})));
    scene.star_field_layer = std::make_shared<const LayerBuffer>(LayerBuffer{uniform_light(width, height, {0, 0, 0})});
    scene.stars = std::make_shared<const std::vector<SceneStar>>();
    scene.planes = std::make_shared<const std::vector<DepthPlane>>();
    scene.background_pc = 100.0;
    scene.unmatched_pc = 100.0;
    scene.pixels_per_radian = 1000.0;
    scene.far_pc = 100.0;
    scene.dust_pc = 90.0;
    return scene;
}

constexpr std::size_t builder_width = 64;
constexpr std::size_t builder_height = 48;

// The plane: 20 × 16 pixels of light at the image's left edge (x0 = 0, y0 = 10), its mask the
// same box; the transmission map covers the box and is opaque (0.01) in its top-left 6 × 6 corner.
inline DepthPlane builder_plane() {
    DepthPlane plane;
    plane.name = "test cloud";
    plane.levels = build_plane_levels(patterned_light(20, 16, 0.5f));
    plane.origin_x = 0;
    plane.origin_y = 10;
    plane.mask.x0 = 0;
    plane.mask.y0 = 10;
    plane.mask.width = 20;
    plane.mask.height = 16;
    plane.mask.values.assign(20 * 16, 1.0f);
    PlaneTransmission map;
    map.x0 = 0;
    map.y0 = 10;
    map.width = 20;
    map.height = 16;
    map.values.assign(20 * 16, {0.8f, 0.7f, 0.9f});
    for (std::size_t y = 0; y < 6; ++y)
        for (std::size_t x = 0; x < 6; ++x) map.values[y * 20 + x] = {0.01f, 0.01f, 0.01f};
    plane.transmission = std::move(map);
    plane.distance_pc = 50.0;
    plane.has_light = true;
    return plane;
}

// 16-pixel cells over 64 × 48: cell (2, 1) is opaque.
inline DustLayer builder_dust() {
    DustLayer dust;
    dust.width = builder_width;
    dust.height = builder_height;
    dust.cell = 16.0;
    dust.cols = 4;
    dust.rows = 3;
    dust.values.assign(12, 0.8f);
    dust.values[1 * 4 + 2] = 0.01f;
    dust.from_given_map = true;
    return dust;
}

inline Scene builder_scene() {
    Scene scene;
    scene.field_layer = std::make_shared<const LayerBuffer>(build_scene_layer_levels(patterned_light(builder_width, builder_height)));
    scene.star_field_layer =
        std::make_shared<const LayerBuffer>(build_scene_layer_levels(patterned_light(builder_width, builder_height, 0.1f)));
    std::vector<SceneStar> stars;
    stars.push_back(make_star(40.5, 24.5, 300.0, 5, 2.0f, true));  // distance given, behind the opaque dust cell
    stars.push_back(make_star(40.0, 24.0, 300.0, 5, 3.0f));        // behind the opaque dust cell
    stars.push_back(make_star(3.0, 12.0, 80.0, 3, 4.0f));          // behind the plane's opaque corner
    scene.stars = std::make_shared<const std::vector<SceneStar>>(std::move(stars));
    scene.planes = std::make_shared<const std::vector<DepthPlane>>(std::vector<DepthPlane>{builder_plane()});
    scene.background_pc = 100.0;
    scene.unmatched_pc = 400.0;
    scene.pixels_per_radian = 1000.0;
    scene.far_pc = 300.0;
    scene.dust_pc = 90.0;
    scene.dust = std::make_shared<const DustLayer>(builder_dust());
    return scene;
}

// A single move over the builder image's middle, filmed at 32 × 24 in `frames` frames.
inline CameraPath single_move(std::uint64_t frames = 9) {
    CameraPath path;
    path.focus = {32.0, 24.0};
    path.frame_size = {32, 24};
    path.frame_count = frames;
    path.zoom = 1.5;
    path.start = FilmStart::focus;
    return path;
}

// A moving path over the builder scene that crosses its plane, dust and stars.
inline CameraPath busy_path() {
    CameraPath path = single_move(6);
    path.frame_size = {40, 36};
    path.focus = {20.0, 20.0};
    path.dolly = 0.7;
    path.pan = 0.4;
    path.truck = {0.001, 0.0005};
    path.rotate = {0.0, 0.3};
    path.zoom_end = 1.5;
    path.zoom = 1.0;
    return path;
}

inline FilmedStop stop_at(double x, double y, double hold, double travel, double zoom = 1.0) {
    FilmedStop stop;
    stop.x = x;
    stop.y = y;
    stop.hold = hold;
    stop.travel = travel;
    stop.zoom = zoom;
    return stop;
}

}  // namespace vantu::parallax::test_scene
