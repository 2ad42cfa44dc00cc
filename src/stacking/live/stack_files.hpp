#pragma once

// Stacking light-frame files in one call: the live stack driven frame by frame through the
// same admission as LiveStacker.push_fits, finished and written with its counts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "stacking/live/calibration_source.hpp"
#include "stacking/live/early_frame_rejudging.hpp"
#include "stacking/live/live_stack.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// How the light frame the stack is built around is chosen: the first image, or the best
// ranked by reference scoring.
enum class ReferenceMode { First, Auto };

struct StackFitsRequest {
    StackOptions options;
    std::vector<std::filesystem::path> images;  // at least two, no file named twice
    std::filesystem::path output;
    CalibrationMasterPaths masters;
    std::optional<std::filesystem::path> reference_image;  // an external alignment image
    ReferenceMode reference = ReferenceMode::First;
};

struct StackFitsSummary {
    std::filesystem::path output;           // as passed
    std::filesystem::path reference_light;  // the reference frame, or the channel reference
    std::uint64_t width = 0, height = 0, channels = 0;
    std::uint32_t accepted_frames = 0;  // a reference frame the stack opened from included
    std::uint32_t rejected_frames = 0;
    std::vector<std::string> warnings{};  // for the caller to show, oldest first
    std::uint64_t rejected_samples = 0;  // refused by the rejection, over every frame
    // The frames integrated before the online test could judge them, judged again at the end.
    std::vector<RejudgedFrame> rejudged;
};

// Called once per pushed frame, in push order, with the path as passed.
using PushedFrameReport = std::function<void(std::filesystem::path source, const FrameOutcome& outcome)>;

// Every light's header checked, then masters, reference choice, opening, the pushes (a light
// whose size, binning, frame type or filter differs from the reference light's is set aside
// unread), the first frames judged again, finishing and the output file. A light that cannot
// be read or a push that fails ends the call; the output is written only at the end.
// `cancel` is asked between the steps and before each frame, and last just before the output
// replaces an older file: a stop ("cancelled by the caller") leaves the folder as it was.
std::expected<StackFitsSummary, StackError> run_stack_fits(StackFitsRequest request, const PushedFrameReport& report,
                                                           base::CancelPoll& cancel);

}  // namespace vantu::stacking
