#pragma once

// Star masks of sky flats: saturated regions of the raw frame and the stars of the calibrated
// frame become discs whose pixels are set to NaN, so integration treats them as missing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "fits/fits_card.hpp"
#include "stacking/masters/master_request.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct MaskDisc {
    double x;  // column
    double y;  // row
    double radius;
};

// A saturated region of one or two pixels: not masked by itself.
struct IsolatedSaturation {
    std::uint64_t pixel;    // row-major index
    std::uint64_t samples;  // channels of the pixel at or above the ceiling
};

struct SaturatedRegions {
    std::vector<MaskDisc> discs;
    std::vector<IsolatedSaturation> isolated;
};

// The raw saturation ceiling: the explicit one, else SATURATE, SATLEVEL, or the BITPIX range
// scaled by BSCALE and BZERO (keywords compared ignoring ASCII case).
std::optional<float> find_saturation_ceiling(std::span<const fits::FitsCard> cards, const FlatStarMaskOptions& options);

// On the raw samples: regions of three or more pixels with a channel at or above the ceiling
// become discs over their bounding box; smaller ones are listed.
std::expected<SaturatedRegions, StackError> collect_saturated_regions(const StackImage& raw, float ceiling,
                                                                      const FlatStarMaskOptions& options,
                                                                      base::CancelPoll* cancel);

// On the calibrated image: adds a disc per star found on the half-resolution luminance, sets
// every channel inside any disc to NaN and returns the isolated saturated samples left unmasked.
std::expected<std::uint64_t, StackError> build_flat_star_mask(StackImage& image, const FlatStarMaskOptions& options,
                                                              std::vector<MaskDisc> discs,
                                                              std::span<const IsolatedSaturation> isolated,
                                                              base::CancelPoll* cancel);

// A flat normalization that failed after masking names the input and the masking.
StackError wrap_masked_normalization_error(const std::optional<FlatStarMaskOptions>& options,
                                           const std::filesystem::path& path, StackError error);

// Any NaN or infinity; the scan stops early on the pool.
bool contains_non_finite_samples(std::span<const float> samples);

}  // namespace vantu::stacking
