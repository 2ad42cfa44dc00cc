#pragma once

// The frame of a separable filter: a row pass over rows padded by the radius, then a column
// pass over the window rows of each output row. Output rows are cut into bands; each band
// runs the row pass for the source rows its windows reach, into a buffer of its own that
// stays in cache, then its column pass. Every row-pass row is the same whichever band
// computes it, so the result never depends on the banding or the pool.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "imgproc/border_rows.hpp"
#include "platform/threads/thread_pool.hpp"
#include "platform/memory/thread_scratch.hpp"

namespace vantu::imgproc {

namespace separable_detail {
constexpr std::size_t parallel_threshold_samples = 16384;
constexpr std::size_t band_bytes = 512 * 1024;

// Output rows per band: about band_bytes of row-pass rows, and at least four radii so the
// rows recomputed at band edges stay a small share.
inline std::size_t band_rows(std::size_t width, std::size_t height, std::size_t radius, std::size_t mid_size) {
    if (width * height < parallel_threshold_samples) return height;
    const std::size_t by_cache = band_bytes / std::max<std::size_t>(width * mid_size, 1);
    return std::max({by_cache, 4 * radius, std::size_t{8}});
}
}  // namespace separable_detail

// row_pass(const In* padded, Mid* out_row); column_pass(const Mid* const* rows, Out* out_row).
// Writes every value of `output` (as many as `samples`), each band its own rows, so a fresh
// buffer's pages are first touched on the pool.
template <class Mid, class Out, class In, class RowPass, class ColumnPass>
void run_separable_passes(std::span<const In> samples, std::size_t width, std::size_t height, std::size_t radius,
                          BorderMode border, RowPass row_pass, ColumnPass column_pass, std::span<Out> output) {
    if (samples.empty()) return;
    const std::size_t rows_per_band = separable_detail::band_rows(width, height, radius, sizeof(Mid));
    const std::size_t bands = (height + rows_per_band - 1) / rows_per_band;
    const auto r = static_cast<std::int64_t>(radius);

    // Buffers stay with the thread for every band it runs and are written before they are read.
    const std::size_t most_rows = std::min(height, rows_per_band + 2 * radius);
    auto run_bands = [&](std::size_t band_begin, std::size_t band_end) {
        thread_local platform::ThreadScratch<Mid> rows_pass_scratch;
        thread_local platform::ThreadScratch<In> padded_scratch;
        Mid* const rows_pass = rows_pass_scratch.take(most_rows * width);
        In* const padded = padded_scratch.take(width + 2 * radius);
        std::vector<const Mid*> window(2 * radius + 1);
        for (std::size_t band = band_begin; band < band_end; ++band) {
            const std::size_t y0 = band * rows_per_band, y1 = std::min(height, y0 + rows_per_band);
            // The source rows the band's windows reach, mapped into the image: [first, last].
            std::size_t first = height, last = 0;
            for (std::int64_t y = static_cast<std::int64_t>(y0) - r; y < static_cast<std::int64_t>(y1) + r; ++y) {
                const std::size_t mapped = border_index(y, height, border);
                first = std::min(first, mapped), last = std::max(last, mapped);
            }
            for (std::size_t y = first; y <= last; ++y) {
                fill_padded_row(samples.data() + y * width, width, radius, border, padded);
                row_pass(padded, rows_pass + (y - first) * width);
            }
            for (std::size_t y = y0; y < y1; ++y) {
                for (std::size_t j = 0; j < window.size(); ++j) {
                    const auto source = static_cast<std::int64_t>(y + j) - r;
                    window[j] = rows_pass + (border_index(source, height, border) - first) * width;
                }
                column_pass(window.data(), output.data() + y * width);
            }
        }
    };
    if (bands == 1)
        run_bands(0, 1);
    else
        platform::parallel_for(bands, 1, run_bands);
}

}  // namespace vantu::imgproc
