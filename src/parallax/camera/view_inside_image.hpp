#pragma once

// Whether a frame shows only image pixels at the distances of the layers that carry light up
// to the image's edges.

#include <span>

#include "parallax/camera/frame_camera.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// One layer the frame must not look past: the edges it must not show beyond, and whether the
// check is skipped in frames where that layer is not drawn.
struct EdgeCheck {
    double distance = 0.0;  // parsecs
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    bool fade_aware = false;
};

// True when, for every check in turn, the four frame corners mapped to the check's distance lie
// on the image side of each of its edges (an empty list passes).
bool view_inside_image(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                       std::span<const EdgeCheck> checks);

}  // namespace vantu::parallax
