#pragma once

// The metadata document of a live-stack context: everything about a saved stack that is
// not a sample buffer or a binary record, one field per JSON key in key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_pull_reader.hpp"
#include "calibration/frame_signature.hpp"
#include "fits/fits_value.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

struct ImageMetadata {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint8_t channels = 0;
    bool operator==(const ImageMetadata&) const = default;
};

// The pattern as text: the reader turns it back into a layout later.
struct BayerMetadata {
    std::string pattern;
    std::uint64_t x_offset = 0;
    std::uint64_t y_offset = 0;
};

struct CalibrationMetadata {
    std::optional<ImageMetadata> bias;
    std::optional<calibration::FrameSignature> bias_signature;
    std::optional<ImageMetadata> dark_signal;
    std::optional<double> dark_exposure_seconds;
    bool dark_scaling_safe = false;
    std::optional<calibration::FrameSignature> dark_signature;
    std::optional<BayerMetadata> dark_bayer;
    std::optional<ImageMetadata> flat_response;
    std::optional<calibration::FrameSignature> flat_signature;
    std::optional<BayerMetadata> flat_bayer;
};

struct HeaderCardMetadata {
    std::string name;
    fits::FitsValue value = fits::FitsValue::logical(false);
};

struct ContextMetadata {
    bool external_reference = false;
    std::optional<ImageMetadata> alignment_reference;
    std::optional<std::string> reference_image_path;
    std::uint32_t schema_version = 0;
    StackOptions options;
    CalibrationMetadata calibration;
    ImageMetadata reference;
    std::vector<HeaderCardMetadata> reference_headers;
    std::optional<FrameMetadata> reference_metadata;
    std::uint32_t accepted_frames = 0;
    std::uint32_t rejected_frames = 0;
    std::vector<std::string> input_paths;
    bool prepared_only = false;  // the input mode
    bool frame_warps = false;
};

// Compact JSON, keys in field order, keys at their defaults left out as the format says.
std::string write_context_metadata_json(const ContextMetadata& metadata);

// The whole section: one value, white space around it allowed. Fails with the reader's
// description (and position).
base::JsonResult<ContextMetadata> read_context_metadata_json(std::string_view text);

}  // namespace vantu::stacking
