#pragma once

// The camera of a tour (two or more filmed stops) at the video parameter t in [0, 1].

#include "parallax/camera/frame_camera.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

FrameCamera tour_camera(const CameraPath& path, const Scene& scene, double t);

}  // namespace vantu::parallax
