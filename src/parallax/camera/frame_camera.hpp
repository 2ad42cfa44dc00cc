#pragma once

// The pinhole camera of one frame and what it sees of a plane at a distance: a point of the
// image at distance D, seen from a camera moved forward by `camera_depth`, is magnified by
// D / (D - camera_depth) against the view where the picture was taken. Lateral units are
// image pixels at the scene's reference distance.

#include <array>
#include <cstdint>
#include <optional>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

using Point2 = std::array<double, 2>;

struct FrameCamera {
    Point2 image_centre{};    // ((W - 1) / 2, (H - 1) / 2) of the background's level 0
    Point2 lateral_offset{};  // image pixels at the reference distance
    Point2 aim_offset{};      // frame pixels
    Point2 frame_centre{};    // ((fw - 1) / 2, (fh - 1) / 2)
    double cos_rotation = 1.0;
    double sin_rotation = 0.0;
    double reference_distance = 1.0;
    double camera_depth = 0.0;  // parsecs moved toward the scene
    double focal_scale = 1.0;   // frame pixels per image pixel at the start, times the reference distance
};

// The image point under frame pixel (u, v) is origin + u × step_x + v × step_y.
struct PlaneMapping {
    Point2 origin{};
    Point2 step_x{};
    Point2 step_y{};
};

// Where the camera starts (the view centre A and s0 image pixels per frame pixel) ...
struct CameraStart {
    Point2 point{};
    double scale = 1.0;
};

// ... and the state of the move at one frame.
struct CameraState {
    Point2 view_centre{};
    Point2 truck_offset{};
    double distance_factor = 1.0;  // 1 at the start, smaller as the camera dollies in
    double pan = 0.0;
    double zoom_factor = 1.0;
    double rotation = 0.0;  // radians
};

FrameCamera build_frame_camera(std::uint64_t frame_width, std::uint64_t frame_height, const Scene& scene,
                               const CameraStart& start, const CameraState& state);

// The background's level-0 size, which every camera and inside test measures the image by.
std::array<double, 2> scene_image_size(const Scene& scene);

// Whether something at `distance` lies far enough in front of the camera to be drawn.
bool in_front_of_camera(const FrameCamera& camera, double distance);

// How much larger than in the unmoved view a plane at `distance` looks; only in front.
double plane_growth(const FrameCamera& camera, double distance);

// 1 up to a growth of `fade_from`, then falling linearly to 0 at twice that.
double fade_opacity(double growth, double fade_from);

// The fade of a plane or star at `distance`, 0 when it is not in front of the camera.
double distance_fade(const FrameCamera& camera, double distance, double fade_from);

// Frame pixels per image pixel at `distance`.
double magnification(const FrameCamera& camera, double distance);

Point2 frame_to_image(const FrameCamera& camera, double distance, Point2 frame_point);
Point2 image_to_frame(const FrameCamera& camera, double distance, Point2 image_point);

// None when the plane is not in front of the camera.
std::optional<PlaneMapping> map_plane_to_frame(const FrameCamera& camera, double distance);

inline Point2 map_frame_point(const PlaneMapping& mapping, double u, double v) {
    return {mapping.origin[0] + u * mapping.step_x[0] + v * mapping.step_y[0],
            mapping.origin[1] + u * mapping.step_x[1] + v * mapping.step_y[1]};
}

}  // namespace vantu::parallax
