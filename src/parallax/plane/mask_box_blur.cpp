/*
 * Softens a mask by averaging along rows and then along columns, once per pass. Both directions
 * keep a running window sum over an untouched copy of their input, so a step costs one addition
 * and one subtraction at any radius. Rows and blocks of columns are shared out to threads, and the
 * columns read what the rows have just written, so the two stages cannot overlap.
 */
#include "parallax/plane/mask_box_blur.hpp"

#include <algorithm>

#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

// Bounds a task's copy to 256 doubles per image row.
constexpr std::size_t column_block = 256;

// One row: a window sum slid along the row.
void blur_row(float* row, std::size_t length, std::size_t radius, std::vector<double>& line) {
    // The samples leaving the window have already been overwritten in the row, so the sums must
    // read this copy.
    line.assign(row, row + length);
    double sum = 0.0;
    // Holds one sample less than the first window; the loop adds the one at i + radius on arrival.
    for (std::size_t i = 0; i < std::min(radius, length); ++i) sum += line[i];
    for (std::size_t i = 0; i < length; ++i) {
        if (i + radius < length) sum += line[i + radius];
        // With length 5 and radius 1, step 0 averages samples 0 and 1; step 2 adds sample 3, drops
        // sample 0 and divides by 3.
        if (i > radius) sum -= line[i - radius - 1];
        const std::size_t first = i > radius ? i - radius : 0;
        const std::size_t last = std::min(i + radius, length - 1);
        row[i] = static_cast<float>(sum / static_cast<double>(last - first + 1));
    }
}

// Columns [begin, end): the same window slid down every column at once, row by row, so the
// inner loop runs along memory.
void blur_columns(std::vector<float>& values, std::size_t width, std::size_t height, std::size_t radius,
                  std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    std::vector<double> sums(count, 0.0);
    std::vector<double> original(count * height);
    for (std::size_t y = 0; y < height; ++y)
        std::copy_n(values.data() + y * width + begin, count, original.data() + y * count);
    for (std::size_t y = 0; y < std::min(radius, height); ++y)
        for (std::size_t i = 0; i < count; ++i) sums[i] += original[y * count + i];
    for (std::size_t y = 0; y < height; ++y) {
        if (y + radius < height)
            for (std::size_t i = 0; i < count; ++i) sums[i] += original[(y + radius) * count + i];
        if (y > radius)
            for (std::size_t i = 0; i < count; ++i) sums[i] -= original[(y - radius - 1) * count + i];
        const std::size_t first = y > radius ? y - radius : 0;
        const std::size_t last = std::min(y + radius, height - 1);
        // The window height depends on the row alone, so one divisor serves the whole block.
        const double taps = static_cast<double>(last - first + 1);
        float* out = values.data() + y * width + begin;
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(sums[i] / taps);
    }
}

}  // namespace

void box_blur_mask(std::vector<float>& values, std::size_t width, std::size_t height, std::size_t radius,
                   int passes) {
    if (width == 0 || height == 0) return;
    // The cap also keeps index plus radius from wrapping around.
    radius = std::min(radius, std::max(width, height));  // a wider window averages the same samples
    // Rounds up: 600 columns make three blocks, the last 88 wide.
    const std::size_t blocks = (width + column_block - 1) / column_block;
    for (int pass = 0; pass < passes; ++pass) {
        platform::parallel_for(height, 8, [&](std::size_t begin, std::size_t end) {
            std::vector<double> line;
            for (std::size_t y = begin; y < end; ++y) blur_row(values.data() + y * width, width, radius, line);
        });
        // Blocks cover separate columns, so threads never write the same sample.
        platform::parallel_for(blocks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t block = begin; block < end; ++block)
                blur_columns(values, width, height, radius, block * column_block,
                             std::min(width, (block + 1) * column_block));
        });
    }
}

}  // namespace vantu::parallax
