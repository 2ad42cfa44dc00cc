#pragma once

// A master bias, dark or flat from raw calibration frames: the request checked, every input
// read and prepared, darks optionally screened for stray light, then bias and dark integrated
// with leave-one-out rejection and flats with median/MAD rejection through a scratch file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fits/fits_card.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "stacking/masters/master_request.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

enum class MasterRejection { None, MedianMad, LeaveOneOut };

// "NONE", "MEDIAN_MAD" or "LEAVE_ONE_OUT".
std::string_view master_rejection_name(MasterRejection rejection);

struct MasterResult {
    std::optional<double> exposure_seconds = {};  // dark masters: the dark set's exposure when known
    StackImage image;
    std::vector<MasterInputStatistics> input_statistics = {};  // per accepted input, in order
    std::vector<fits::FitsCard> reference_cards = {};        // of the first accepted input
    std::vector<RejectedMasterInput> rejected_inputs = {};   // in the order they were left out
    std::optional<FlatStarMaskOptions> star_mask = {};       // echoed; the mask figures need it
    std::uint64_t masked_samples = 0;
    std::uint64_t masked_pixels = 0;  // output samples touched by a mask / channels
    std::uint64_t minimum_coverage = 0;
    std::uint64_t maximum_coverage = 0;
    std::uint64_t low_coverage_samples = 0;
    std::uint64_t unmasked_saturated_samples = 0;
    std::uint64_t unknown_saturation_inputs = 0;
    BayerLayout bayer = {};  // of the first accepted input
    std::uint64_t input_frames = 0;
    std::uint64_t accepted_samples = 0;
    std::uint64_t rejected_samples = 0;
    std::uint64_t fallback_pixels = 0;  // samples, not pixels
    std::uint64_t impulse_corrections = 0;
    float sigma_low = 0;
    float sigma_high = 0;
    bool bias_subtracted = false;
    bool dark_subtracted = false;
    bool normalized = false;
    MasterKind kind = MasterKind::Bias;
    MasterRejection rejection_method = MasterRejection::None;
};

std::expected<MasterResult, StackError> build_master_frame(std::span<const std::filesystem::path> paths,
                                                           MasterKind kind, MasterBuildRequest request);

}  // namespace vantu::stacking
