/*
 * Takes a raw frame through the check and application of the masters, an optional impulse filter
 * and the demosaic, stopping at the first failure and tagging it with its step. One caller-facing
 * form drops the step and returns a plain error, while the rejection is chosen from the step.
 */
#include "stacking/live/raw_frame_preparation.hpp"

#include <utility>

#include "base/path_display.hpp"

#include "stacking/calibration_masters/light_calibration.hpp"
#include "stacking/cfa_impulse_filter.hpp"
#include "stacking/demosaic/debayer_frame.hpp"

namespace vantu::stacking {

std::expected<PreparedRawFrame, PreparationFailure> calibrate_and_demosaic(SourceFrame frame,
                                                                           const CalibrationSet& calibration,
                                                                           const StackOptions& options) {
    if (auto checked = check_masters_for_light(calibration, frame); !checked)
        return std::unexpected(PreparationFailure{PreparationStep::MasterCheck, std::move(checked).error()});
    if (auto applied = apply_calibration_masters(calibration, frame.image, frame.exposure_seconds, frame.bayer);
        !applied)
        return std::unexpected(PreparationFailure{PreparationStep::MasterApplication, std::move(applied).error()});
    // The filter works on the mosaic and needs its pattern, so it has to run before the demosaic,
    // which consumes the frame and leaves no pattern. Without cosmetic options the step is
    // skipped.
    if (options.cosmetic) {
        if (auto filtered = filter_cfa_impulses(frame.image, frame.bayer.pattern, *options.cosmetic); !filtered)
            return std::unexpected(PreparationFailure{PreparationStep::ImpulseFilter, std::move(filtered).error()});
    }
    auto demosaiced = debayer_frame(std::move(frame), options.demosaic);
    if (!demosaiced) return std::unexpected(PreparationFailure{PreparationStep::Demosaic, std::move(demosaiced).error()});
    return PreparedRawFrame{std::move(demosaiced->first), demosaiced->second};
}

std::expected<PreparedRawFrame, StackError> prepare_raw_frame(SourceFrame frame, const CalibrationSet& calibration,
                                                              const StackOptions& options) {
    // Copied first, because the frame is moved away on the next line and the error text below
    // still needs its path.
    const std::filesystem::path path = frame.path;
    auto prepared = calibrate_and_demosaic(std::move(frame), calibration, options);
    if (!prepared) {
        StackError error = std::move(prepared).error().error;
        // The masters are shared by every light: say which light they could not calibrate.
        if (error.kind() == StackError::Kind::Calibration && !path.empty())
            return std::unexpected(
                StackError::calibration("light frame " + base::display_path(path) + ": " + error.message()));
        return std::unexpected(std::move(error));
    }
    // The two functions differ in their error type, so the value is moved out and wrapped anew.
    return std::move(*prepared);
}

FrameRejection preparation_rejection(const PreparationFailure& failure) {
    switch (failure.step) {
        case PreparationStep::MasterCheck:
        case PreparationStep::MasterApplication:
            return FrameRejection::calibration_failed(failure.error.kind() == StackError::Kind::Calibration
                                                          ? failure.error.message()
                                                          : failure.error.display());
        case PreparationStep::ImpulseFilter:
            return FrameRejection::calibration_failed(failure.error.display());
        // Leaves the switch for the return after it, so the function ends in a rejection whatever
        // the step.
        case PreparationStep::Demosaic:
            break;
    }
    return FrameRejection::incompatible_image(failure.error.display());
}

}  // namespace vantu::stacking
