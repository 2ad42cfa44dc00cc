/*
 * Builds the camera of one frame and maps points between the frame and a plane at a given
 * distance. The mappings and the growth divide by the gap between plane and camera, so
 * in_front_of_camera has to hold first; distance_fade and map_plane_to_frame test it themselves.
 * The lateral offset counts less as the gap grows, while the aim offset shifts all planes alike in
 * frame pixels.
 */
#include "parallax/camera/frame_camera.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::parallax {

std::array<double, 2> scene_image_size(const Scene& scene) {
    const LightImage& level0 = scene.field_layer->front();
    return {static_cast<double>(level0.width), static_cast<double>(level0.height)};
}

FrameCamera build_frame_camera(std::uint64_t frame_width, std::uint64_t frame_height, const Scene& scene,
                               const CameraStart& start, const CameraState& state) {
    const auto [width, height] = scene_image_size(scene);
    const double e = scene.pixels_per_radian;
    const double db = scene.background_pc;
    const double d = state.distance_factor;
    const double pan = std::clamp(state.pan, 0.0, 1.0);
    FrameCamera camera;
    camera.image_centre = {(width - 1.0) / 2.0, (height - 1.0) / 2.0};
    camera.frame_centre = {(static_cast<double>(frame_width) - 1.0) / 2.0,
                           (static_cast<double>(frame_height) - 1.0) / 2.0};
    // With the camera unmoved, magnification is focal_scale / e, so a start scale of 4 at zoom
    // factor 1 gives 0.25 frame pixels per image pixel.
    camera.focal_scale = state.zoom_factor * e / start.scale;
    camera.camera_depth = db * (1.0 - d);
    camera.reference_distance = e;
    for (int axis = 0; axis < 2; ++axis) {
        const double c0 = camera.image_centre[axis];
        const double a = start.point[axis];
        // How far the view centre is from where a pure dolly toward A would hold it.
        const double b = state.view_centre[axis] - ((a - c0) * d + c0);
        // Pan splits b between moving the camera sideways and turning its aim. Without a truck
        // offset, the background point at the frame centre is c0 + (a - c0) * d + b for any pan,
        // which is view_centre: c0 100, a 120, d 0.5 and b 20 give 130. The division needs d above
        // 0.
        camera.lateral_offset[axis] = (1.0 - pan) * b * db / e + state.truck_offset[axis];
        camera.aim_offset[axis] = camera.focal_scale * (a - c0 + pan * b / d) / e;
    }
    camera.cos_rotation = std::cos(state.rotation);
    camera.sin_rotation = std::sin(state.rotation);
    return camera;
}

bool in_front_of_camera(const FrameCamera& camera, double distance) {
    // For positive distances the margin also keeps growth below 1000: at distance 1000, a camera
    // depth of 998 passes and 999.5 does not.
    return distance - camera.camera_depth > 0.001 * distance;
}

double plane_growth(const FrameCamera& camera, double distance) {
    return distance / (distance - camera.camera_depth);
}

double fade_opacity(double growth, double fade_from) {
    if (growth <= fade_from) return 1.0;
    // With fade_from 4, a growth of 6 gives 2 - 1.5 = 0.5, and 8 or more gives 0.
    return std::max(2.0 - growth / fade_from, 0.0);
}

double distance_fade(const FrameCamera& camera, double distance, double fade_from) {
    if (!in_front_of_camera(camera, distance)) return 0.0;
    return fade_opacity(plane_growth(camera, distance), fade_from);
}

double magnification(const FrameCamera& camera, double distance) {
    const double gap = distance - camera.camera_depth;
    return distance * camera.focal_scale / (camera.reference_distance * gap);
}

Point2 frame_to_image(const FrameCamera& camera, double distance, Point2 frame_point) {
    const double gap = distance - camera.camera_depth;
    const double s = magnification(camera, distance);
    const double fx = frame_point[0] - camera.frame_centre[0];
    const double fy = frame_point[1] - camera.frame_centre[1];
    const double rx = fx * camera.cos_rotation - fy * camera.sin_rotation;
    const double ry = fx * camera.sin_rotation + fy * camera.cos_rotation;
    return {camera.image_centre[0] + (rx + camera.focal_scale * camera.lateral_offset[0] / gap + camera.aim_offset[0]) / s,
            camera.image_centre[1] + (ry + camera.focal_scale * camera.lateral_offset[1] / gap + camera.aim_offset[1]) / s};
}

// Inverse of frame_to_image: the offsets come off before the opposite rotation, so a change to one
// needs its mirror in the other.
Point2 image_to_frame(const FrameCamera& camera, double distance, Point2 image_point) {
    const double gap = distance - camera.camera_depth;
    const double s = magnification(camera, distance);
    const double qx = s * (image_point[0] - camera.image_centre[0]) - camera.focal_scale * camera.lateral_offset[0] / gap -
                      camera.aim_offset[0];
    const double qy = s * (image_point[1] - camera.image_centre[1]) - camera.focal_scale * camera.lateral_offset[1] / gap -
                      camera.aim_offset[1];
    return {camera.frame_centre[0] + qx * camera.cos_rotation + qy * camera.sin_rotation,
            camera.frame_centre[1] - qx * camera.sin_rotation + qy * camera.cos_rotation};
}

std::optional<PlaneMapping> map_plane_to_frame(const FrameCamera& camera, double distance) {
    if (!in_front_of_camera(camera, distance)) return std::nullopt;
    PlaneMapping mapping;
    // At a fixed distance frame_to_image is affine, so three frame points determine the whole
    // mapping.
    mapping.origin = frame_to_image(camera, distance, {0.0, 0.0});
    const Point2 right = frame_to_image(camera, distance, {1.0, 0.0});
    const Point2 down = frame_to_image(camera, distance, {0.0, 1.0});
    mapping.step_x = {right[0] - mapping.origin[0], right[1] - mapping.origin[1]};
    mapping.step_y = {down[0] - mapping.origin[0], down[1] - mapping.origin[1]};
    return mapping;
}

}  // namespace vantu::parallax
