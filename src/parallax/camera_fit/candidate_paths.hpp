#pragma once

// The candidate camera paths the fit searches through: full copies with one or two fields
// replaced; the path given is never changed.

#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// zoom = value, no truck, lead or pan.
CameraPath still_zoom_path(const CameraPath& path, double value);
// zoom = the fitted zoom, no truck or pan, lead = value × the path's lead.
CameraPath lead_fraction_path(const CameraPath& path, double zoom, double value);
// `fitted` with pan = value × the pan of `start`.
CameraPath pan_fraction_path(const CameraPath& fitted, const CameraPath& start, double value);
// `fitted` with truck = value × the truck of `start`.
CameraPath truck_fraction_path(const CameraPath& fitted, const CameraPath& start, double value);
// Each stop without a depth of its own has its pan multiplied by value.
CameraPath pan_scaled(const CameraPath& path, double value);
// pan_scaled(path, k) with zoom = value.
CameraPath pan_scaled_zoom_path(const CameraPath& path, double k, double value);
// pan_scaled(path, 0) with zoom = value.
CameraPath unpanned_zoom_path(const CameraPath& path, double value);

}  // namespace vantu::parallax
