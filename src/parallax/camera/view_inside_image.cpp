/*
 * Maps the frame's four outermost pixel centres into the image at each check's distance and gives
 * up at the first one lying beyond a flagged edge.
 */
#include "parallax/camera/view_inside_image.hpp"

namespace vantu::parallax {

bool view_inside_image(const CameraPath& path, const Scene& scene, const FrameCamera& camera,
                       std::span<const EdgeCheck> checks) {
    const auto [width, height] = scene_image_size(scene);
    // Positions run from 0 to width - 1, so a 4000-pixel image ends at 3999; the 1e-6 slack keeps
    // rounding from failing a frame that touches the edge exactly.
    const double xmax = width - 1.0 + 1e-6;
    const double ymax = height - 1.0 + 1e-6;
    const double fw = static_cast<double>(path.frame_size[0]) - 1.0;
    const double fh = static_cast<double>(path.frame_size[1]) - 1.0;
    const Point2 corners[4] = {{0.0, 0.0}, {fw, 0.0}, {0.0, fh}, {fw, fh}};
    for (const EdgeCheck& check : checks) {
        if (check.fade_aware && distance_fade(camera, check.distance, path.fade_from) == 0.0) continue;
        for (const Point2& corner : corners) {
            const Point2 p = frame_to_image(camera, check.distance, corner);
            if ((check.left && p[0] < -1e-6) || (check.top && p[1] < -1e-6) || (check.right && p[0] > xmax) ||
                (check.bottom && p[1] > ymax))
                return false;
        }
    }
    return true;
}

}  // namespace vantu::parallax
