#pragma once

// A raw frame made ready for registration: masters checked and applied, CFA impulses
// filtered when the options ask for it, demosaiced. Openers take a failure as an error,
// pushes as the frame's rejection.

#include <expected>

#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/frame_rejection.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct PreparedRawFrame {
    SourceFrame frame;  // demosaiced: its layout has no pattern any more
    BayerLayout bayer;  // the layout the frame was read with
};

enum class PreparationStep { MasterCheck, MasterApplication, ImpulseFilter, Demosaic };

struct PreparationFailure {
    PreparationStep step;
    StackError error;
};

// Consumes the frame.
std::expected<PreparedRawFrame, PreparationFailure> calibrate_and_demosaic(SourceFrame frame,
                                                                           const CalibrationSet& calibration,
                                                                           const StackOptions& options);

// The same, a failure returned as its error; a calibration error names the frame's file.
std::expected<PreparedRawFrame, StackError> prepare_raw_frame(SourceFrame frame, const CalibrationSet& calibration,
                                                              const StackOptions& options);

// Calibration failed (a Calibration error by its own text, any other by its display text) or,
// for the demosaic, an incompatible image.
FrameRejection preparation_rejection(const PreparationFailure& failure);

}  // namespace vantu::stacking
