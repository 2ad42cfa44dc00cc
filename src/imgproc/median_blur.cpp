#include "imgproc/median_blur.hpp"

#include <stdexcept>

#include "imgproc/border_rows.hpp"
#include "imgproc/row_bands.hpp"
#include "imgproc/u8_kernels.hpp"

namespace vantu::imgproc {

// Every row is padded by one replicated sample on each side, so one vector kernel serves all
// columns and also images one sample wide or high.
std::vector<std::uint8_t> median_blur3(std::span<const std::uint8_t> samples, std::size_t width,
                                       std::size_t height) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    std::vector<std::uint8_t> output(samples.size());
    const U8Kernels& kernels = u8_kernels();
    for_each_row_band(width, height, [&](std::size_t row_begin, std::size_t row_end) {
        std::vector<std::uint8_t> padded(3 * (width + 2));
        std::uint8_t* above = padded.data();
        std::uint8_t* current = above + width + 2;
        std::uint8_t* below = current + width + 2;
        const std::uint8_t* rows[3];
        for (std::size_t y = row_begin; y < row_end; ++y) {
            fill_window_rows(samples.data(), width, height, y, 1, BorderMode::replicate, rows);
            fill_padded_row(rows[0], width, 1, BorderMode::replicate, above);
            fill_padded_row(rows[1], width, 1, BorderMode::replicate, current);
            fill_padded_row(rows[2], width, 1, BorderMode::replicate, below);
            kernels.median3_row(above, current, below, output.data() + y * width, width);
        }
    });
    return output;
}

}  // namespace vantu::imgproc
