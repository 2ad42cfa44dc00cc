#pragma once

// One input of a master build made ready for integration: its role and consistency checked
// against the first accepted input, its exposure settled, calibrated with the masters given,
// star-masked and normalized as the request asks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits/fits_card.hpp"
#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/frames/frame_metadata.hpp"
#include "stacking/masters/master_input_reader.hpp"
#include "stacking/masters/master_request.hpp"

namespace vantu::stacking {

// A consistency keyword's value as recorded: a number, a trimmed text (a raw value in its
// debug form), or a logical.
struct ConsistencyValue {
    enum class Sort { Number, Text, Logical };
    Sort sort;
    double number = 0;
    std::string text;
    bool logical = false;
};

struct PreparedMasterInput {
    StackImage image;
    std::optional<double> exposure_seconds;  // the request's override, else the frame's
    FrameMetadata metadata;
    std::vector<fits::FitsCard> header_cards;
    BayerLayout bayer;
    std::uint64_t unmasked_saturated_samples = 0;
    bool saturation_ceiling_unknown = false;
};

// What every later input is compared with; called "the calibration set" in messages.
struct MasterInputReference {
    calibration::FrameSignature signature;
    FrameRole role;
    BayerLayout bayer;
    std::size_t width, height, channels;
    MasterKind kind;
    std::vector<std::pair<std::string_view, ConsistencyValue>> keywords;  // those the input records
};

MasterInputReference master_input_reference(const PreparedMasterInput& first, MasterKind kind);

// What preparing an input needs besides the file.
struct MasterPassContext {
    MasterKind kind;
    const MasterBuildRequest& request;  // its exposure override, star mask and cancel poll
    const CalibrationSet& set;          // the masters the inputs are calibrated with
    // The exposure of a dark-flat that still holds its bias when no master bias removes it:
    // flats must then match it.
    std::optional<double> bias_carrying_dark_flat_exposure;
    const MasterInputReference* reference = nullptr;  // null until an input is accepted
    std::optional<double> dark_set_exposure;          // of the first accepted dark, when known
    // Set where the pass's own use of the samples finds non-finite ones, so the scan for them
    // is not made twice.
    bool non_finite_found_by_use = false;
};

// Every check fails with a calibration error; the errors of reading, calibration, masking and
// flat normalization pass through.
std::expected<PreparedMasterInput, StackError> prepare_master_input(const std::filesystem::path& path,
                                                                    MasterReadResult read,
                                                                    const MasterPassContext& context);

// The refusal of an input holding non-finite samples after calibration.
StackError non_finite_refusal(const std::filesystem::path& path);

}  // namespace vantu::stacking
