#pragma once

// What the camera fit of one film asked for and what it used.

#include <vector>

namespace vantu::parallax {

// One filmed tour stop, before and after the fit.
struct StopFit {
    double zoom_asked = 1.0;
    double zoom_used = 1.0;
    double pan_asked = 0.0;
    double pan_used = 0.0;
};

struct FitReport {
    std::vector<StopFit> stops;  // empty for a single camera move
    double zoom_asked = 1.0;
    double zoom_used = 1.0;
    double pan_asked = 0.0;
    double pan_used = 0.0;
    double lead_asked = 1.0;
    double lead_used = 1.0;
    double truck_asked = 0.0;
    double truck_used = 0.0;
    bool inside = false;  // every frame of the final camera stays inside the image
};

}  // namespace vantu::parallax
