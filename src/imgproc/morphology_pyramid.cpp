// A morphology pass in a number of row operations per output row that grows with the
// element's height, not its area. Each source row is padded along x (mapped columns, or under
// `ignore` the value that never wins) and reduced to levels: level k holds the minimum
// (maximum) of every window of 2^k samples. A run of length L is then two overlapping windows
// of the largest 2^k <= L, so every element row costs at most two level rows. Minimum and
// maximum are idempotent, so the overlap changes nothing. A rectangle (one run of the same
// columns in every element row) is a row pass, then a column pass: each source row's window
// once, then running values within blocks of window rows down the columns, three row
// operations per output row whatever the height.
#include <algorithm>
#include <bit>
#include <cstring>

#include "imgproc/border_mode.hpp"
#include "imgproc/morphology_runs.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/memory/thread_scratch.hpp"

namespace vantu::imgproc {

void morphology_by_row_pyramids(std::span<const std::uint8_t> samples, std::size_t width, std::size_t height,
                                const std::vector<TapRun>& runs, BorderMode border, MorphologyOp op,
                                std::span<std::uint8_t> output) {
    std::int64_t min_dy = 0, max_dy = 0, min_dx = 0, max_dx = 0, longest = 1;
    for (const TapRun& run : runs) {
        min_dy = std::min(min_dy, run.dy), max_dy = std::max(max_dy, run.dy);
        min_dx = std::min(min_dx, run.dx), max_dx = std::max(max_dx, run.dx + run.length - 1);
        longest = std::max(longest, run.length);
    }
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const std::int64_t left = -min_dx;
    const auto padded_width = static_cast<std::size_t>(w + left + max_dx);
    const auto levels = static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(longest)));
    const auto ring = static_cast<std::size_t>(max_dy - min_dy + 1);
    const bool rectangle = runs.size() == ring && std::all_of(runs.begin(), runs.end(), [&](const TapRun& run) {
        return run.dx == runs.front().dx && run.length == runs.front().length;
    });
    const std::uint8_t never_wins = op == MorphologyOp::erode ? 255 : 0;
    const U8Kernels& kernels = u8_kernels();
    // Hands `add` the level window that starts run `run` in a source row's pyramid `base`,
    // and a second, overlapping one when the run is not 2^k long.
    const auto window_sources = [&](const std::uint8_t* base, const TapRun& run, auto&& add) {
        const auto level = static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(run.length)) - 1);
        const std::int64_t window = std::int64_t{1} << level;
        const std::uint8_t* start = base + level * padded_width + left + run.dx;
        add(start);
        if (run.length != window) add(start + (run.length - window));
    };

    // Output rows [row_begin, row_end) of a rectangle from the band's source-row windows; rows
    // outside the image under `ignore` hold the value that never wins (the centre row is always
    // inside).
    const auto rectangle_rows = [&](std::size_t row_begin, std::size_t row_end, auto& pyramid) {
        const std::int64_t first = static_cast<std::int64_t>(row_begin) + min_dy;
        const std::size_t count = row_end - row_begin + ring - 1;
        thread_local platform::ThreadScratch<std::uint8_t> windows_scratch;
        std::uint8_t* const windows = windows_scratch.take(count * width);
        const auto window_row = [&](std::size_t i) { return windows + i * width; };
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t row = first + static_cast<std::int64_t>(i);
            if (border == BorderMode::ignore && (row < 0 || row >= h)) {
                std::memset(window_row(i), never_wins, width);
                continue;
            }
            const std::uint8_t* pair[2];
            std::size_t used = 0;
            window_sources(pyramid(row), runs.front(), [&](const std::uint8_t* start) { pair[used++] = start; });
            combine_sources(kernels, op, std::span(pair, used), window_row(i), width);
        }
        // Down the columns in blocks of `ring` window rows: within each block the running
        // minimum (maximum) from its first row, in place, and the one from its last row. An
        // output's `ring` rows are one whole block or end in the block after the one they start
        // in, so they reduce to the running value from their first row towards its block's end
        // and the one from the next block's start to their last row.
        thread_local platform::ThreadScratch<std::uint8_t> from_end_scratch;
        std::uint8_t* const from_end = from_end_scratch.take(count * width);
        const auto from_end_row = [&](std::size_t i) { return from_end + i * width; };
        for (std::size_t block = 0; block < count; block += ring) {
            const std::size_t end = std::min(count, block + ring);
            std::memcpy(from_end_row(end - 1), window_row(end - 1), width);
            for (std::size_t i = end - 1; i-- > block;) {
                const std::uint8_t* pair[2] = {window_row(i), from_end_row(i + 1)};
                combine_sources(kernels, op, pair, from_end_row(i), width);
            }
            for (std::size_t i = block + 1; i < end; ++i) {
                const std::uint8_t* pair[2] = {window_row(i), window_row(i - 1)};
                combine_sources(kernels, op, pair, window_row(i), width);
            }
        }
        for (std::size_t y = row_begin; y < row_end; ++y) {
            const std::uint8_t* pair[2] = {from_end_row(y - row_begin), window_row(y - row_begin + ring - 1)};
            combine_sources(kernels, op, pair, output.data() + y * width, width);
        }
    };

    auto run_rows = [&](std::size_t row_begin, std::size_t row_end) {
        // A ring of pyramids keyed by source row coordinate: the rows of one output window
        // are `ring` consecutive coordinates, so they never share a slot. Every level sample
        // a window reads is written when its row enters the ring.
        thread_local platform::ThreadScratch<std::uint8_t> pyramids_scratch;
        std::uint8_t* const pyramids = pyramids_scratch.take(ring * levels * padded_width);
        std::vector<std::int64_t> slot_row(ring, INT64_MIN);
        auto pyramid = [&](std::int64_t row) -> const std::uint8_t* {
            const auto slot = static_cast<std::size_t>(((row % static_cast<std::int64_t>(ring)) + ring) % ring);
            std::uint8_t* base = pyramids + slot * levels * padded_width;
            if (slot_row[slot] == row) return base;
            slot_row[slot] = row;
            const std::uint8_t* source = samples.data() + border_index(row, height, border) * width;
            std::memcpy(base + left, source, width);
            for (std::int64_t j = 0; j < left; ++j)
                base[j] = border == BorderMode::ignore ? never_wins : source[border_index(j - left, width, border)];
            for (std::int64_t j = 0; j < max_dx; ++j)
                base[left + w + j] = border == BorderMode::ignore ? never_wins : source[border_index(w + j, width, border)];
            for (std::size_t k = 1; k < levels; ++k) {
                const std::size_t half = std::size_t{1} << (k - 1);
                const std::uint8_t* below = base + (k - 1) * padded_width;
                const std::uint8_t* pair[2] = {below, below + half};
                combine_sources(kernels, op, pair, base + k * padded_width, padded_width - 2 * half + 1);
            }
            return base;
        };
        if (rectangle) return rectangle_rows(row_begin, row_end, pyramid);
        std::vector<const std::uint8_t*> sources;
        for (auto y = static_cast<std::int64_t>(row_begin); y < static_cast<std::int64_t>(row_end); ++y) {
            sources.clear();
            for (const TapRun& run : runs) {
                const std::int64_t row = y + run.dy;
                if (border == BorderMode::ignore && (row < 0 || row >= h)) continue;
                window_sources(pyramid(row), run, [&](const std::uint8_t* start) { sources.push_back(start); });
            }
            combine_sources(kernels, op, sources, output.data() + y * w, width);
        }
    };
    // Bands of rows, each long enough that building the pyramids of its window rows stays a
    // small share of its work.
    const std::size_t band = std::max<std::size_t>(64, 4 * ring);
    if (width * height < 16384 || height <= band) {
        run_rows(0, height);
    } else {
        platform::parallel_for((height + band - 1) / band, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b) run_rows(b * band, std::min(height, (b + 1) * band));
        });
    }
}

}  // namespace vantu::imgproc
