#pragma once

// The scan of the star mask into candidate regions with their bounding boxes.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantu::stars {

struct StarCandidate {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pixels;  // (x, y) in the order the scan added them
    double cx = 0.0;  // mean x and y of the pixels
    double cy = 0.0;
    std::uint64_t x0 = 0;  // box [x0, x0 + width) x [y0, y0 + height)
    std::uint64_t y0 = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Seeds in row-major order over all but the last row and column; each candidate takes at most
// one run per row, the run through its seed column or else the first run starting inside its
// box, and the mask is cleared over its box whatever its size. Only boxes with sides in
// [min_box, max_box] are returned. Changes `mask` (w x h, 0 or 1).
std::vector<StarCandidate> scan_candidates(std::vector<std::uint8_t>& mask, std::size_t width, std::size_t height,
                                           std::uint64_t min_box, std::uint64_t max_box);

}  // namespace vantu::stars
