#pragma once

// Coverage of mono channels aligned onto one grid, and the region a crop keeps. Nothing is
// cropped here: callers cut their images (and move any WCS reference pixel) themselves.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/function_ref.hpp"
#include "stacking/crop/crop_mode.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// One input channel, borrowed for the call. A pixel is covered when all its samples are finite.
struct ChannelPlane {
    std::string name;
    std::span<const float> samples;  // row-major, the samples of one pixel adjacent
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t samples_per_pixel = 1;  // 1 or 3
};

struct CropRegion {
    std::uint64_t x = 0;  // upper-left pixel
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    bool operator==(const CropRegion&) const = default;
};

struct ChannelCoverage {
    std::string name;
    CropRegion region;  // bounding box of the covered pixels
    std::uint64_t covered_pixels = 0;
    std::pair<double, double> center_offset{0.0, 0.0};  // (dx, dy): centre of `region` minus the median centre
    bool off_center = false;
};

struct ChannelCrop {
    std::vector<ChannelCoverage> channels;  // in input order
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    CropRegion region;  // what the mode keeps
};

// Fails with StackError::ColorComposition; the checks of every channel run before any coverage
// is measured.
std::expected<ChannelCrop, StackError> crop_channels(std::span<const ChannelPlane> channels, CropMode mode);

// Covered pixels counted and boxed, combined over rows.
struct CoveredExtent {
    std::uint64_t count = 0;
    std::uint64_t min_x = UINT64_MAX, max_x = 0;
    std::uint64_t min_y = UINT64_MAX, max_y = 0;

    void merge(const CoveredExtent& other);
    CropRegion region() const { return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1}; }
};

// The 64-bit words of a row of a pixel bit mask: pixel x in bit x % 64 of word x / 64.
inline std::uint64_t pixel_mask_row_words(std::uint64_t width) { return width / 64 + (width % 64 != 0 ? 1 : 0); }

// One pass over the rows of channels on one grid, nothing judged yet: each channel's covered
// extent and, for the modes that crop, the extent and mask of the pixels every channel covers.
struct CoverageMeasurement {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<CoveredExtent> channels;  // in input order
    CoveredExtent common;
    // height rows of pixel_mask_row_words(width) words, the bits past the width clear; null
    // under crop none.
    std::unique_ptr<std::uint64_t[]> common_mask;
};

// Called with (channel, row, the row's samples) for each row just copied, from the pool's
// workers, each row once.
using CopiedRow = platform::FunctionRef<void(std::size_t, std::uint64_t, const float*)>;
inline constexpr auto ignore_copied_row = [](std::size_t, std::uint64_t, const float*) {};

// Measures channels of matching size and sample count. When `copies` is not empty, channel i's
// samples are also copied into copies[i] (of the same size) a row at a time and measured
// there, so a caller that keeps its own copy of the channels reads them once; `copied_row`
// sees each row while it is still in the cache.
CoverageMeasurement measure_channel_coverage(std::span<const ChannelPlane> channels, CropMode mode,
                                             std::span<const std::span<float>> copies = {},
                                             CopiedRow copied_row = ignore_copied_row);

// The region bounds or inscribed would keep if each row of every channel covered one run from
// its first covered pixel to its last, found from the rows' ends alone (an eighth of the width
// in from either end at most; a row covered nowhere in that is taken as covered nowhere). A
// guess, made before the coverage is measured, that the measured region confirms or not; none
// for crop none or when the guess keeps no pixel. Channels of matching size.
std::optional<CropRegion> guessed_crop_region(std::span<const ChannelPlane> channels, CropMode mode);

// The crop of channels measured under the same mode; `names` in input order, for the refusals.
std::expected<ChannelCrop, StackError> crop_measured_channels(std::span<const std::string> names,
                                                              CoverageMeasurement measurement, CropMode mode);

}  // namespace vantu::stacking
