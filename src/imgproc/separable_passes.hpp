#pragma once

// The frame of a separable filter: a row pass over rows padded by the radius into an
// intermediate image, then a column pass over the window rows of each output row. Both
// passes run row bands on the pool (see row_bands.hpp); the row pass finishes first.

#include <cstddef>
#include <span>
#include <vector>

#include "imgproc/border_rows.hpp"
#include "imgproc/row_bands.hpp"

namespace vantu::imgproc {

// row_pass(const In* padded, Mid* out_row); column_pass(const Mid* const* rows, Out* out_row).
template <class Mid, class Out, class In, class RowPass, class ColumnPass>
std::vector<Out> run_separable_passes(std::span<const In> samples, std::size_t width, std::size_t height,
                                      std::size_t radius, BorderMode border, RowPass row_pass,
                                      ColumnPass column_pass) {
    std::vector<Mid> intermediate(samples.size());
    for_each_row_band(width, height, [&](std::size_t row_begin, std::size_t row_end) {
        std::vector<In> padded(width + 2 * radius);
        for (std::size_t y = row_begin; y < row_end; ++y) {
            fill_padded_row(samples.data() + y * width, width, radius, border, padded.data());
            row_pass(padded.data(), intermediate.data() + y * width);
        }
    });

    std::vector<Out> output(samples.size());
    for_each_row_band(width, height, [&](std::size_t row_begin, std::size_t row_end) {
        std::vector<const Mid*> rows(2 * radius + 1);
        for (std::size_t y = row_begin; y < row_end; ++y) {
            fill_window_rows<Mid>(intermediate.data(), width, height, y, radius, border, rows.data());
            column_pass(rows.data(), output.data() + y * width);
        }
    });
    return output;
}

}  // namespace vantu::imgproc
