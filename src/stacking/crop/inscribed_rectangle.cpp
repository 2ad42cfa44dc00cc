#include "stacking/crop/inscribed_rectangle.hpp"

#include <algorithm>
#include <vector>

#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Rows are scanned in bands of this many, side by side; the split does not change the result.
constexpr std::uint64_t band_rows = 64;

struct Candidate {
    std::uint64_t area = 0;
    CropRegion region;
};

// heights[x] becomes the run of set pixels ending at this row in column x.
void raise_heights(const std::uint8_t* row, std::vector<std::uint64_t>& heights) {
    std::uint64_t* h = heights.data();
    for (std::size_t x = 0; x < heights.size(); ++x) h[x] = row[x] != 0 ? h[x] + 1 : 0;
}

// The first column after x whose height differs from column x's (or the width). A column of
// the height just scanned neither pops nor pushes, so the scan steps over such runs; they
// are compared a block at a time, which vectorises.
std::uint64_t end_of_equal_heights(const std::vector<std::uint64_t>& heights, std::uint64_t x) {
    constexpr std::uint64_t block = 8;
    const std::uint64_t* h = heights.data();
    const std::uint64_t width = heights.size(), height = h[x];
    ++x;
    for (; x + block <= width; x += block) {
        std::uint64_t differing = 0;
        for (std::uint64_t i = 0; i < block; ++i) differing |= h[x + i] ^ height;
        if (differing != 0) break;
    }
    while (x < width && h[x] == height) ++x;
    return x;
}

// The histogram scan of one band from the heights above its first row; candidates replace
// the best only when strictly larger, so the first found of equal areas stays.
Candidate scan_band(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t first_row,
                    std::uint64_t end_row, std::vector<std::uint64_t> heights) {
    struct Entry {
        std::uint64_t start;
        std::uint64_t height;
    };
    std::vector<Entry> stack;
    stack.reserve(width + 1);
    Candidate best;
    for (std::uint64_t y = first_row; y < end_row; ++y) {
        raise_heights(mask.data() + y * width, heights);
        stack.clear();
        for (std::uint64_t x = 0; x <= width;) {
            const std::uint64_t h = x < width ? heights[x] : 0;  // position W is the sentinel
            std::uint64_t start = x;
            while (!stack.empty() && stack.back().height > h) {
                const Entry popped = stack.back();
                stack.pop_back();
                const std::uint64_t area = popped.height * (x - popped.start);
                if (area > best.area) best = {area, {popped.start, y - popped.height + 1, x - popped.start, popped.height}};
                start = popped.start;
            }
            if (h > 0 && (stack.empty() || stack.back().height < h)) stack.push_back({start, h});
            x = x < width ? end_of_equal_heights(heights, x) : x + 1;
        }
    }
    return best;
}

}  // namespace

std::optional<CropRegion> largest_inscribed_rectangle(std::span<const std::uint8_t> mask, std::uint64_t width,
                                                      std::uint64_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    const std::uint64_t bands = height / band_rows + (height % band_rows != 0 ? 1 : 0);
    const auto band_end = [&](std::uint64_t band) { return std::min(height, (band + 1) * band_rows); };

    // Each band's heights at its last row counted from its first row alone, then chained down
    // so that band b holds the heights above band b + 1's first row.
    std::vector<std::vector<std::uint64_t>> heights_below =
        platform::parallel_map<std::vector<std::uint64_t>>(bands, 1, [&](std::size_t band) {
            std::vector<std::uint64_t> heights(width, 0);
            for (std::uint64_t y = band * band_rows; y < band_end(band); ++y) raise_heights(mask.data() + y * width, heights);
            return heights;
        });
    for (std::uint64_t band = 1; band < bands; ++band) {
        const std::uint64_t rows = band_end(band) - band * band_rows;
        const std::uint64_t* above = heights_below[band - 1].data();
        std::uint64_t* own = heights_below[band].data();
        for (std::uint64_t x = 0; x < width; ++x) own[x] = own[x] == rows ? above[x] + rows : own[x];
    }

    const std::vector<Candidate> found = platform::parallel_map<Candidate>(bands, 1, [&](std::size_t band) {
        std::vector<std::uint64_t> heights = band == 0 ? std::vector<std::uint64_t>(width, 0) : heights_below[band - 1];
        return scan_band(mask, width, band * band_rows, band_end(band), std::move(heights));
    });
    Candidate best;
    for (const Candidate& candidate : found)
        if (candidate.area > best.area) best = candidate;
    if (best.area == 0) return std::nullopt;
    return best.region;
}

}  // namespace vantu::stacking
