#include "stacking/crop/inscribed_rectangle.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Rows are scanned in bands of this many, side by side; the split does not change the result.
constexpr std::uint64_t band_rows = 256;

struct Candidate {
    std::uint64_t area = 0;
    CropRegion region;
};

// Each column's histogram height is kept as the first row of its run of set pixels: at row y
// the height is y + 1 - start, and a set pixel leaves its column's start alone, so a row that
// is set throughout a block of columns changes nothing there.
using RunStarts = std::vector<std::uint64_t>;

// Moves the starts to row y: columns whose pixel is clear start after it. A word of set
// pixels changes nothing, so a row set across most of the grid costs a test a word.
void advance_run_starts(const std::uint64_t* row, std::uint64_t y, RunStarts& starts) {
    std::uint64_t* start = starts.data();
    const std::uint64_t width = starts.size();
    for (std::uint64_t word = 0, x = 0; x < width; ++word, x += 64) {
        const std::uint64_t columns = std::min<std::uint64_t>(64, width - x);
        const std::uint64_t in_row = columns == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << columns) - 1;
        std::uint64_t clear = ~row[word] & in_row;
        if (clear == in_row) {
            std::fill_n(start + x, columns, y + 1);
            continue;
        }
        for (; clear != 0; clear &= clear - 1) start[x + std::countr_zero(clear)] = y + 1;
    }
}

// Bit x set where column x's start differs from column x - 1's (bit 0 clear), in words as the
// mask holds its rows. A column as high as the one just scanned neither pops nor pushes, so
// the scan steps from one change to the next.
class StartChanges {
public:
    explicit StartChanges(const RunStarts& starts) : width_(starts.size()), bits_(pixel_mask_row_words(width_)) {
        for (std::uint64_t x = 1; x < width_; ++x)
            if (starts[x] != starts[x - 1]) bits_[x / 64] |= std::uint64_t{1} << (x % 64);
    }

    // To the starts moved to a row of the mask: between two set pixels the change stays as it
    // was (neither start moves), between two clear ones there is none (both start after the
    // row), and between a set and a clear one there is one (a start at or above the row
    // against one below it).
    void advance(const std::uint64_t* row) {
        std::uint64_t carried = row[0] & 1;  // column 0 has no left neighbour to differ from
        for (std::uint64_t word = 0; word < bits_.size(); ++word) {
            const std::uint64_t set = row[word], left = (set << 1) | carried;
            carried = set >> 63;
            bits_[word] = (set & left & bits_[word]) | (set ^ left);
        }
        const std::uint64_t tail = width_ % 64;
        if (tail != 0) bits_.back() &= (std::uint64_t{1} << tail) - 1;
    }

    // The first change after column x, or the width.
    std::uint64_t next(std::uint64_t x) const {
        ++x;
        if (x >= width_) return width_;
        std::uint64_t word = x / 64, bits = bits_[word] & (~std::uint64_t{0} << (x % 64));
        while (bits == 0) {
            if (++word == bits_.size()) return width_;
            bits = bits_[word];
        }
        return word * 64 + std::countr_zero(bits);
    }

private:
    std::uint64_t width_;
    std::vector<std::uint64_t> bits_;
};

// The histogram scan of one band from the starts at the row above its first; candidates
// replace the best only when strictly larger, so the first found of equal areas stays.
Candidate scan_band(std::span<const std::uint64_t> mask, std::uint64_t width, std::uint64_t first_row,
                    std::uint64_t end_row, RunStarts starts) {
    struct Entry {
        std::uint64_t start;
        std::uint64_t height;
    };
    std::vector<Entry> stack;
    stack.reserve(width + 1);
    StartChanges changes(starts);
    Candidate best;
    for (std::uint64_t y = first_row; y < end_row; ++y) {
        const std::uint64_t* row = mask.data() + y * pixel_mask_row_words(width);
        advance_run_starts(row, y, starts);
        changes.advance(row);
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
            x = x < width ? changes.next(x) : x + 1;
        }
    }
    return best;
}

}  // namespace

std::optional<CropRegion> largest_inscribed_rectangle(std::span<const std::uint64_t> mask, std::uint64_t width,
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
            advance_run_starts(mask.data() + y * pixel_mask_row_words(width), y, starts);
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
