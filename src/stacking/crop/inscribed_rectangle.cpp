#include "stacking/crop/inscribed_rectangle.hpp"

#include <algorithm>
#include <cstring>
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

// Each column's histogram height is kept as the first row of its run of set pixels: at row y
// the height is y + 1 - start, and a set pixel leaves its column's start alone, so a row that
// is set throughout a block of columns changes nothing there.
using RunStarts = std::vector<std::uint64_t>;

// Moves the starts to row y: columns whose pixel is clear start after it.
void advance_run_starts(const std::uint8_t* row, std::uint64_t y, RunStarts& starts) {
    constexpr std::uint64_t block = 8, all_set = 0x0101010101010101ull;
    std::uint64_t* start = starts.data();
    const std::uint64_t width = starts.size();
    std::uint64_t x = 0;
    for (; x + block <= width; x += block) {
        std::uint64_t bytes;
        std::memcpy(&bytes, row + x, block);
        if (bytes == all_set) continue;
        for (std::uint64_t i = x; i < x + block; ++i) start[i] = row[i] != 0 ? start[i] : y + 1;
    }
    for (; x < width; ++x) start[x] = row[x] != 0 ? start[x] : y + 1;
}

// The first column after x whose start differs from column x's (or the width). A column as
// high as the one just scanned neither pops nor pushes, so the scan steps over such runs;
// they are compared a block at a time, which vectorises.
std::uint64_t end_of_equal_starts(const RunStarts& starts, std::uint64_t x) {
    constexpr std::uint64_t block = 8;
    const std::uint64_t* start = starts.data();
    const std::uint64_t width = starts.size(), first = start[x];
    ++x;
    for (; x + block <= width; x += block) {
        std::uint64_t differing = 0;
        for (std::uint64_t i = 0; i < block; ++i) differing |= start[x + i] ^ first;
        if (differing != 0) break;
    }
    while (x < width && start[x] == first) ++x;
    return x;
}

// The histogram scan of one band from the starts at the row above its first; candidates
// replace the best only when strictly larger, so the first found of equal areas stays.
Candidate scan_band(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t first_row,
                    std::uint64_t end_row, RunStarts starts) {
    struct Entry {
        std::uint64_t start;
        std::uint64_t height;
    };
    std::vector<Entry> stack;
    stack.reserve(width + 1);
    Candidate best;
    for (std::uint64_t y = first_row; y < end_row; ++y) {
        advance_run_starts(mask.data() + y * width, y, starts);
        stack.clear();
        for (std::uint64_t x = 0; x <= width;) {
            const std::uint64_t h = x < width ? y + 1 - starts[x] : 0;  // position W is the sentinel
            std::uint64_t start = x;
            while (!stack.empty() && stack.back().height > h) {
                const Entry popped = stack.back();
                stack.pop_back();
                const std::uint64_t area = popped.height * (x - popped.start);
                if (area > best.area) best = {area, {popped.start, y - popped.height + 1, x - popped.start, popped.height}};
                start = popped.start;
            }
            if (h > 0 && (stack.empty() || stack.back().height < h)) stack.push_back({start, h});
            x = x < width ? end_of_equal_starts(starts, x) : x + 1;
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

    // Each band's starts at its last row as if nothing above it were set, then chained down so
    // that band b holds the starts at the row above band b + 1's first: a run that spans the
    // whole band continues the run above it.
    std::vector<RunStarts> starts_below = platform::parallel_map<RunStarts>(bands, 1, [&](std::size_t band) {
        RunStarts starts(width, band * band_rows);
        for (std::uint64_t y = band * band_rows; y < band_end(band); ++y)
            advance_run_starts(mask.data() + y * width, y, starts);
        return starts;
    });
    for (std::uint64_t band = 1; band < bands; ++band) {
        const std::uint64_t first_row = band * band_rows;
        const std::uint64_t* above = starts_below[band - 1].data();
        std::uint64_t* own = starts_below[band].data();
        for (std::uint64_t x = 0; x < width; ++x) own[x] = own[x] == first_row ? above[x] : own[x];
    }

    const std::vector<Candidate> found = platform::parallel_map<Candidate>(bands, 1, [&](std::size_t band) {
        RunStarts starts = band == 0 ? RunStarts(width, 0) : starts_below[band - 1];
        return scan_band(mask, width, band * band_rows, band_end(band), std::move(starts));
    });
    Candidate best;
    for (const Candidate& candidate : found)
        if (candidate.area > best.area) best = candidate;
    if (best.area == 0) return std::nullopt;
    return best.region;
}

}  // namespace vantu::stacking
