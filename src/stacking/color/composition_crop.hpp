#pragma once

// The inputs of a composition checked against each other, and the region of the shared grid
// the composition keeps.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "stacking/color_calibration/color_image.hpp"
#include "stacking/crop/channel_crop.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// One input with the name its messages show ("red", "H-alpha", ...).
struct NamedChannel {
    std::string_view name;
    ColorImage image;
};

// Each input in order must have one channel and, after the first, the first's size.
std::expected<void, StackError> check_composition_inputs(std::span<const NamedChannel> channels);

struct CropPlan {
    std::uint64_t grid_width = 0;
    CropRegion region;
    bool whole = true;                // the region is the entire grid
    std::optional<ChannelCrop> report;  // absent for crop none

    std::uint64_t pixel_count() const { return region.width * region.height; }
    // The grid index of region pixel `pixel` (row-major within the region).
    std::uint64_t source_index(std::uint64_t pixel) const {
        if (whole) return pixel;
        return (region.y + pixel / region.width) * grid_width + region.x + pixel % region.width;
    }
    // Calls run(first grid index, pixel count, first region pixel) for the runs of region
    // pixels in [begin, end) that lie contiguously on the grid, in order.
    template <class Run>
    void for_each_run(std::uint64_t begin, std::uint64_t end, Run&& run) const {
        for (std::uint64_t pixel = begin; pixel < end;) {
            const std::uint64_t count = whole ? end - pixel : std::min(end - pixel, region.width - pixel % region.width);
            run(source_index(pixel), count, pixel);
            pixel += count;
        }
    }
};

// None keeps the first input's whole grid; bounds and inscribed keep what the coverage crop
// measures over the inputs, or what `measured` holds when the caller measured them (under the
// same mode, in input order) while copying them. The inputs must have passed
// check_composition_inputs.
std::expected<CropPlan, StackError> crop_composition_channels(std::span<const NamedChannel> channels, CropMode crop,
                                                              std::optional<CoverageMeasurement> measured);

}  // namespace vantu::stacking
