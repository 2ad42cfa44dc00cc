#pragma once

// One calibrated, demosaiced light frame carried into the stack: star registration, the
// acceptance limits, resampling onto the reference grid, normalization, noise and weights.
// Safe to run for several frames at once against one stack; the retained-frame store's
// staging counter is the only state it shares.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/progress.hpp"
#include "stacking/frame_rejection.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "stacking/normalization/registered_frame_mapping.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/replay/staged_frame.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct RegisteredFrame {
    StackImage image;             // on the reference grid, normalized
    std::vector<float> noise;     // per channel after normalization; empty under equal weighting
    std::vector<float> weights;   // per channel; empty under equal weighting
    StagedFrameFiles staged;      // removed with a frame that is never admitted
    RegisteredFrameMapping mapping;
    SimilarityTransform similarity;
    std::uint64_t matched_stars = 0;
    double rms_pixels = 0.0;
    double drift_pixels = 0.0;
    float mean_gain = 0.0f;
    float mean_offset = 0.0f;
    float overlap_fraction = 0.0f;  // share of finite samples after resampling
    bool photosite = false;         // resampled with photosite sampling
    // The consumed frame's samples, handed on for a later frame's buffers.
    base::Buffer<float> source_storage{};
};

// A rejected frame, or an accepted one (handed over by pointer: the record is large).
using RegistrationOutcome = std::variant<FrameRejection, std::unique_ptr<RegisteredFrame>>;

struct RegistrationReference {
    const StackImage& image;
    const ReferenceStarModel& model;
    const StackOptions& options;
    std::span<const float> noise;  // per channel; empty under equal weighting
};

// The frame is taken over: an accepted one's samples come back as source_storage, a rejected
// one's are released. `reused_samples` is the detection plane's scratch, then as for
// resample_to_reference_grid. A StackError only when resampling or building the mapping
// fails, or "cancelled by the caller" when `cancel` (asked after the star match and after the
// normalization fit, before anything is staged) says stop; every other failure is a rejection.
std::expected<RegistrationOutcome, StackError> register_frame(const RegistrationReference& reference,
                                                              StackImage frame, const BayerLayout& layout,
                                                              RetainedFrameStore* store,
                                                              base::Buffer<float> reused_samples = {},
                                                              base::CancelPoll* cancel = nullptr);

}  // namespace vantu::stacking
