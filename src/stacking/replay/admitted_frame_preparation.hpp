#pragma once

// An admitted frame prepared again from its source file, exactly as it was when it was
// admitted: read, calibrated with the given set, demosaiced and put on the reference grid
// with its recorded registration.

#include <expected>

#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/live/raw_frame_preparation.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

bool integrates_photosites(const LiveStack& stack);

// The frame calibrated and demosaiced, with the layout it was read with.
std::expected<PreparedRawFrame, StackError> reload_and_demosaic(const LiveStack& stack,
                                                                const AdmittedFrameRecord& record,
                                                                const CalibrationSet& calibration);

// Registered onto the reference grid, not normalized.
std::expected<StackImage, StackError> reprepare_admitted_frame(const LiveStack& stack,
                                                               const AdmittedFrameRecord& record,
                                                               const CalibrationSet& calibration);

// The form the store keeps of a prepared (demosaiced) frame, and whether it is written raw:
// a photosite stack keeps a frame with a pattern as its photosites, and one without (unless
// tile offsets are refitted) resampled straight from its pixels; both are raw. Every other
// frame is registered without normalization.
struct RetainedForm {
    StackImage image;
    bool raw = false;
};
std::expected<RetainedForm, StackError> map_frame_for_retention(const LiveStack& stack,
                                                                const AdmittedFrameRecord& record,
                                                                const StackImage& prepared,
                                                                const BayerLayout& layout);

// What a pass of a photosite stack integrates: always from the source, photosite-sampled when
// the frame has a pattern, normalized with `map`.
std::expected<StackImage, StackError> prepare_photosite_pass_frame(const LiveStack& stack,
                                                                   const AdmittedFrameRecord& record,
                                                                   const CalibrationSet& calibration,
                                                                   const NormalizationMap& map);

}  // namespace vantu::stacking
