#pragma once

// FrameDisposition: what happened to one pushed frame, read-only, made only by the engine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "python/binding/class_object.hpp"
#include "stacking/live/live_stack.hpp"

namespace vantu::python {

// An accepted frame has every figure and no reason; a rejected one only its reason.
struct FrameDispositionRecord {
    std::optional<std::filesystem::path> source;  // as the caller passed it; none for pixels
    bool accepted = false;
    std::optional<std::string> reason;
    std::optional<std::uint64_t> matched_stars;
    std::optional<double> registration_rms_pixels, registration_drift_pixels, scale, rotation_degrees,
        translation_x, translation_y;
    std::optional<float> normalization_mean_gain, normalization_mean_offset, overlap_fraction, integrated_fraction;
    std::optional<std::uint64_t> accepted_samples, rejected_samples;
};

using FrameDispositionInstance = FrozenInstance<FrameDispositionRecord>;

ClassDefinition& frame_disposition_class();

FrameDispositionRecord frame_disposition_from_outcome(std::optional<std::filesystem::path> source,
                                                      const stacking::FrameOutcome& outcome);

}  // namespace vantu::python
