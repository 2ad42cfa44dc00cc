/*
 * Turns one trial number into a whole camera path, so that a search over that number can test the
 * result. Fractions multiply the values of the path passed in, not those of an earlier trial, so
 * trials do not compound.
 */
#include "parallax/camera_fit/candidate_paths.hpp"

#include <cmath>

namespace vantu::parallax {

CameraPath still_zoom_path(const CameraPath& path, double value) {
    CameraPath candidate = path;
    candidate.zoom = value;
    candidate.truck = {0.0, 0.0};
    candidate.lead = 0.0;
    candidate.pan = 0.0;
    return candidate;
}

CameraPath lead_fraction_path(const CameraPath& path, double zoom, double value) {
    CameraPath candidate = path;
    candidate.zoom = zoom;
    candidate.truck = {0.0, 0.0};
    candidate.pan = 0.0;
    // Taken from the input path: with a lead of 0.4, value 0.5 gives 0.2.
    candidate.lead = value * path.lead;
    return candidate;
}

CameraPath pan_fraction_path(const CameraPath& fitted, const CameraPath& start, double value) {
    CameraPath candidate = fitted;
    candidate.pan = value * start.pan;
    return candidate;
}

CameraPath truck_fraction_path(const CameraPath& fitted, const CameraPath& start, double value) {
    CameraPath candidate = fitted;
    candidate.truck = {value * start.truck[0], value * start.truck[1]};
    return candidate;
}

CameraPath pan_scaled(const CameraPath& path, double value) {
    CameraPath candidate = path;
    // A depth_ratio within 1e-9 of 1 counts as no depth of its own; stops with another ratio keep
    // their pan, even at value 0.
    for (FilmedStop& stop : candidate.stops)
        if (std::fabs(stop.depth_ratio - 1.0) <= 1e-9) stop.pan *= value;
    return candidate;
}

CameraPath pan_scaled_zoom_path(const CameraPath& path, double k, double value) {
    CameraPath candidate = pan_scaled(path, k);
    candidate.zoom = value;
    return candidate;
}

CameraPath unpanned_zoom_path(const CameraPath& path, double value) { return pan_scaled_zoom_path(path, 0.0, value); }

}  // namespace vantu::parallax
