/*
 * Turns a mask of set pixels into boxed candidates, using up the mask as it goes. Each pixel still
 * set when the row-major scan reaches it seeds a region, whose growth reads the mask but leaves it
 * unchanged. The scan then tests the box sides, averages the pixels of an accepted region and
 * zeroes the box, so later seeds see only what earlier boxes left.
 */
#include "stars/measure/candidate_scan.hpp"

#include <algorithm>

namespace vantu::stars {
namespace {

struct Region {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pixels;
    std::size_t left = 0, width = 1, height = 0;
};

// Grows the region seeded at (xs, ys) row by row; the box keeps the scan's own widening rule,
// so a region ending on an empty row is usually one column wider than its pixels.
Region grow_region(const std::vector<std::uint8_t>& mask, std::size_t w, std::size_t h, std::size_t xs,
                   std::size_t ys) {
    auto set = [&](std::size_t x, std::size_t y) { return mask[y * w + x] != 0; };
    Region region;
    region.left = xs;
    for (std::size_t y = ys;; ++y) {
        std::size_t found = 0, left = xs;
        if (set(xs, y)) {
            region.pixels.emplace_back(xs, y);
            found = 1;
            // The test comes before the decrement, so the walk stops at column 0 without indexing
            // below it.
            for (std::size_t c = xs; c-- > 0 && set(c, y);) {
                region.pixels.emplace_back(c, y);
                ++found;
                left = c;
            }
        }
        std::size_t p = xs;
        // Until the row has a pixel, unset columns are stepped over as far as the box's right
        // edge; after that the first gap ends the run.
        while (p + 1 < w) {
            const std::size_t c = p + 1;
            if (set(c, y)) {
                region.pixels.emplace_back(c, y);
                ++found;
            } else if (found > 0 || p >= region.left + region.width) {
                break;
            }
            p = c;
        }
        const std::size_t new_left = std::min(left, region.left);
        // A run that stops short of the right edge can only move the left side. For example, a
        // seed at column 5 with 6 and 7 set gives p = 7 and width 3; an empty next row takes p to
        // 8 and the width to 4.
        if (p < region.left + region.width)
            region.width += region.left - new_left;
        else
            region.width = p - new_left + 1;
        region.left = new_left;
        // The empty row is left out of the height, whereas the frame's last row, below, is
        // counted.
        if (found == 0) {
            region.height = y - ys;
            return region;
        }
        if (y + 1 >= h) {
            region.height = y - ys + 1;
            return region;
        }
    }
}

}  // namespace

std::vector<StarCandidate> scan_candidates(std::vector<std::uint8_t>& mask, std::size_t width, std::size_t height,
                                           std::uint64_t min_box, std::uint64_t max_box) {
    std::vector<StarCandidate> candidates;
    for (std::size_t ys = 0; ys + 1 < height; ++ys)
        for (std::size_t xs = 0; xs + 1 < width; ++xs) {
            if (mask[ys * width + xs] == 0) continue;
            Region region = grow_region(mask, width, height, xs, ys);
            if (min_box <= region.width && min_box <= region.height && region.width <= max_box &&
                region.height <= max_box) {
                StarCandidate candidate;
                double sum_x = 0.0, sum_y = 0.0;
                for (const auto& [x, y] : region.pixels) {
                    sum_x += double(x);
                    sum_y += double(y);
                }
                // The seed itself is always in the region, so the divisor is at least 1.
                candidate.cx = sum_x / double(region.pixels.size());
                candidate.cy = sum_y / double(region.pixels.size());
                candidate.x0 = region.left;
                candidate.y0 = ys;
                candidate.width = region.width;
                candidate.height = region.height;
                candidate.pixels = std::move(region.pixels);
                candidates.push_back(std::move(candidate));
            }
            // Rejected regions are cleared too, or their remaining pixels would seed further,
            // smaller regions.
            const std::size_t row_end = std::min(ys + region.height, height);
            const std::size_t column_end = std::min(region.left + region.width, width);
            for (std::size_t y = ys; y < row_end; ++y)
                std::fill(mask.begin() + std::ptrdiff_t(y * width + region.left),
                          mask.begin() + std::ptrdiff_t(y * width + column_end), std::uint8_t{0});
        }
    return candidates;
}

}  // namespace vantu::stars
