#pragma once

// Where and how opaque each label is in every frame: projected through the frame's camera,
// faded at the frame's edge, moved into the field list as its object fills the view, limited
// by the overlay density, hidden where its text would collide with a label kept before it,
// and smoothed over a quarter of a second on either side.

#include <utility>

#include "base/progress.hpp"
#include "parallax/camera/frame_camera.hpp"
#include "parallax/overlay/label_plan.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/tour/camera_path.hpp"

namespace vantu::parallax {

// Fills the plan's label, field and title opacities; false, with the plan as it was, when
// `cancel` asked to stop (it is polled every 64 frames).
bool plan_label_layout(LabelPlan& plan, const CameraPath& path, const Scene& scene, double fps,
                       base::CancelPoll& cancel);

// The centre x and baseline y of a label's text `text_width` wide in a frame W × H, with text
// size T.
std::pair<double, double> place_label_text(const OverlayLabel& label, const FrameCamera& camera, double text_width,
                                           double text_size, double frame_width, double frame_height);

// The moving average of each label's values over frames k − r to k + r, the first and last
// frames repeating beyond the ends.
PerFrameValues smooth_over_frames(const PerFrameValues& values, std::size_t half_window);

// round(fps / 4) with halves away from zero; 0 for a negative rate.
std::size_t smoothing_half_window(double fps);

}  // namespace vantu::parallax
