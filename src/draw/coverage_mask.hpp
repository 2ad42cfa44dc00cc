#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantu::draw {

// A float drawing mask over one rectangle of frame pixels: sample i stands for pixel
// (x0 + i mod width, y0 + i div width), coverage 0 (nothing) to 1 (full). Drawing into a mask
// keeps the larger of the old and the new coverage, so overlapping strokes never add up.
struct CoverageMask {
    std::vector<float> samples;  // width × height, row-major
    std::int64_t x0 = 0;         // may lie outside the frame
    std::int64_t y0 = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // An empty (all 0) mask over the rectangle.
    static CoverageMask covering(std::int64_t x0, std::int64_t y0, std::uint32_t width, std::uint32_t height) {
        return {std::vector<float>(std::size_t{width} * height, 0.0f), x0, y0, width, height};
    }

    // Raises the sample of frame pixel (px, py), which must lie inside the rectangle.
    void raise(std::int64_t px, std::int64_t py, float coverage) {
        float& sample = samples[static_cast<std::size_t>(py - y0) * width + static_cast<std::size_t>(px - x0)];
        if (coverage > sample) sample = coverage;
    }
};

}  // namespace vantu::draw
