#pragma once

// Coverage of mono channels aligned onto one grid, and the region a crop keeps. Nothing is
// cropped here: callers cut their images (and move any WCS reference pixel) themselves.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace vantu::stacking
