#pragma once

// The camera of each frame of a filmed video: a single move from its start view toward the
// focus, or a tour that glides from stop to stop.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "parallax/camera/frame_camera.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

FrameCamera camera_at_frame(const CameraPath& path, const Scene& scene, std::uint64_t frame_index);

// Where the video stands at a frame, from 0 to 1; a looping tour's last frame is one step
// short of the seam.
double frame_parameter(const CameraPath& path, std::uint64_t frame_index);

// The start scale (image pixels per frame pixel) that fits the frame around `point` at `zoom`.
double start_scale_around(Point2 point, double image_width, double image_height, std::uint64_t frame_width,
                          std::uint64_t frame_height, double zoom);

// A stop's view as the tour interpolates it: place x, y, ln of the distance factor, ln of the
// zoom, rotation and pan.
struct StopView {
    std::array<double, 6> v{};
    double& x() { return v[0]; }
    double& y() { return v[1]; }
    double& ld() { return v[2]; }
    double& lz() { return v[3]; }
    double& rot() { return v[4]; }
    double& pan() { return v[5]; }
    double ld() const { return v[2]; }
};

// The rates of change of the stop views at one stop; at a looping tour's seam (its first and
// last stop) the rate across the seam.
StopView stop_velocity(std::span<const StopView> views, std::span<const std::pair<double, double>> times,
                       bool tour_loop, std::size_t stop_index);

// Trapezoid speed over [0, L]: accelerate, cruise, decelerate; 0 to 1 with continuous slope.
double smooth_progress(double x, double length);

}  // namespace vantu::parallax
