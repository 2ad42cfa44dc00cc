#pragma once

// The overlay of one frame over its tone-mapped light: the labels with their shapes, the list
// of the objects the view lies within, the tour titles and the watermark, in that order.

#include <cstdint>

#include "draw/rgb_frame.hpp"
#include "parallax/camera/frame_camera.hpp"
#include "parallax/overlay/label_plan.hpp"

namespace vantu::parallax {

// `camera` is the frame's camera at the frame's own size.
void draw_overlay(const LabelPlan& plan, const FrameCamera& camera, std::uint64_t frame_index, draw::RgbFrame& frame);

}  // namespace vantu::parallax
