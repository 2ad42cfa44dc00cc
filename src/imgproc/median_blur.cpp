/*
 * Replaces each sample by the median of its 3 x 3 neighbourhood, working on bands of rows that
 * read the shared source and write to their own range of the output.
 */
#include "imgproc/median_blur.hpp"

#include <stdexcept>

#include "imgproc/border_rows.hpp"
#include "imgproc/row_bands.hpp"
#include "imgproc/u8_kernels.hpp"
#include "platform/memory/huge_pages.hpp"

namespace vantu::imgproc {

// Rows run on the pool in bands; each output row reads its three source rows in place.
std::vector<std::uint8_t> median_blur3(std::span<const std::uint8_t> samples, std::size_t width,
                                       std::size_t height) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    auto output = platform::zeroed_large_vector<std::uint8_t>(samples.size());
    const U8Kernels& kernels = u8_kernels();
    for_each_row_band(width, height, [&](std::size_t row_begin, std::size_t row_end) {
        // Declared inside the lambda so that bands running at the same time do not share the
        // pointers.
        const std::uint8_t* rows[3];
        for (std::size_t y = row_begin; y < row_end; ++y) {
            // Radius 1 yields rows y - 1, y and y + 1; at y = 0 replication makes them 0, 0 and 1
            // when the image has at least two rows.
            fill_window_rows(samples.data(), width, height, y, 1, BorderMode::replicate, rows);
            kernels.median3_row(rows[0], rows[1], rows[2], output.data() + y * width, width);
        }
    });
    return output;
}

}  // namespace vantu::imgproc
