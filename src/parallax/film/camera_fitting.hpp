#pragma once

// The camera fit of a film: the asked path eased (zoom raised, lead, pan and truck reduced,
// tour stops zoomed in) until every frame stays inside the image, and what it changed told
// as notes and warnings.

#include "base/progress.hpp"
#include "parallax/scene/fit_report.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

struct CameraFit {
    CameraPath path;
    FitReport report;
};

// `cancel` is polled before each candidate test; once it has said stop, the fit winds down
// and its result is meaningless (the caller asks `cancel` again). `truck_asked` is the
// options' truck, which the path holds as a vector.
CameraFit fit_camera(const CameraPath& asked, double truck_asked, const Scene& scene, base::CancelPoll& cancel);

void report_fit_notes(const FitReport& report, base::ProgressSink* sink);

}  // namespace vantu::parallax
