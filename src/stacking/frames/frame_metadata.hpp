#pragma once

// What calibration matching and master building know of a frame, read from its header cards
// and pixel shape. Never fails: a missing or unusable keyword leaves its field absent.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "calibration/frame_signature.hpp"
#include "fits/fits_card.hpp"
#include "fits/fits_frame_keywords.hpp"

namespace vantu::stacking {

// The order is the serialized order.
enum class FrameRole { Bias, Dark, DarkFlat, Flat, Light, Unknown };

// "bias", "dark", "dark-flat", "flat", "light" or "unknown".
std::string_view frame_role_text(FrameRole role);

struct FrameCalibrationState {
    bool bias_subtracted = false;
    bool dark_subtracted = false;
    bool flat_normalized = false;
};

struct FrameMetadata {
    FrameRole role = FrameRole::Unknown;
    calibration::FrameSignature signature;
    bool is_master = false;
    FrameCalibrationState calibration_state;
};

struct FrameShape {
    std::size_t width;
    std::size_t height;
    std::size_t channels;
};

// Keywords compare without ASCII case over alias lists. The header's NAXIS1/NAXIS2 win over
// the shape; the fallbacks serve when the header has no usable exposure or no BAYERPAT text
// (callers pass the SourceFrame's exposure and Bayer pattern).
FrameMetadata read_frame_metadata(std::span<const fits::FitsCard> cards, std::optional<FrameShape> shape,
                                  std::optional<double> fallback_exposure,
                                  std::optional<fits::BayerPattern> fallback_pattern);

}  // namespace vantu::stacking
