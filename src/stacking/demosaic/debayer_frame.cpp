#include "stacking/demosaic/debayer_frame.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "fits/bayer.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/demosaic/bilinear_interior.hpp"
#include "stacking/demosaic/cfa_balance.hpp"
#include "stacking/demosaic/mhc_interior.hpp"
#include "stacking/demosaic/vng_kernel.hpp"

namespace vantu::stacking {
namespace {

// The border that MHC and VNG leave to the bilinear rule.
constexpr std::size_t method_margin = 2;

// Small enough that a band's three passes stay in the core's cache.
constexpr std::size_t chunk_rows = 8;
// The VNG kernel finishes its own pixels, so its band need not stay in cache for later passes;
// a taller band has the kernel split and difference fewer rows twice (its first four).
constexpr std::size_t vng_chunk_rows = 32;

struct Mosaic {
    std::span<const float> measured;
    std::span<const float> balanced;
    std::size_t width;
    std::size_t height;
    const BayerLayout& layout;
    const CfaColours& colours;
    const std::array<float, 3>& gains;
};

// The gains divided out of pixels x_begin … x_end - 1 of row y, then each pixel's own colour
// set back to its sample. The pixels are divided as 3 × count floats by the gains repeated, 24
// floats (eight pixels) at a time, so the divisions vectorise.
void finish_pixels(const Mosaic& mosaic, std::size_t y, std::size_t x_begin, std::size_t x_end, float* row_out) {
    constexpr std::size_t block = 24;
    std::array<float, block> divisors;
    for (std::size_t i = 0; i < block; ++i) divisors[i] = mosaic.gains[i % 3];
    float* const out = row_out + 3 * x_begin;
    const std::size_t floats = 3 * (x_end - x_begin), whole = floats - floats % block;
    for (std::size_t i = 0; i < whole; i += block)
        for (std::size_t k = 0; k < block; ++k) out[i + k] /= divisors[k];
    for (std::size_t i = whole; i < floats; ++i) out[i] /= divisors[i % 3];
    const auto row = static_cast<std::int64_t>(y);
    const int own[2] = {mosaic.colours.at(0, row), mosaic.colours.at(1, row)};
    const float* measured = mosaic.measured.data() + y * mosaic.width;
    for (std::size_t x = x_begin; x < x_end; ++x) row_out[3 * x + own[x & 1]] = measured[x];
}

// Bilinear values for every pixel of the chunk the method leaves to it (a border two pixels
// wide, or everything), the method's values further in, then each row finished. The bilinear
// and VNG interiors come finished from their kernels, so only the frame outside them is left to
// the rest.
void demosaic_row_chunk(const Mosaic& mosaic, DemosaicMethod method, std::size_t first_row, std::span<float> out) {
    const std::size_t width = mosaic.width, height = mosaic.height;
    const bool bilinear = method == DemosaicMethod::Bilinear;
    const bool interior = !bilinear && width >= 5 && height >= 5;
    const std::size_t margin = bilinear ? 1 : interior ? method_margin : width;
    fits::debayer_row_band_margin(mosaic.balanced, width, height, *mosaic.layout.pattern, mosaic.layout.x_offset,
                                  mosaic.layout.y_offset, first_row, margin, out);
    if (bilinear) bilinear_interior_rows(mosaic.measured, width, height, mosaic.colours, mosaic.gains, first_row, out);
    if (interior && method == DemosaicMethod::Mhc)
        mhc_interior_rows(mosaic.balanced, width, height, mosaic.colours, first_row, out);
    if (interior && method == DemosaicMethod::Vng)
        vng_demosaic_rows(mosaic.measured, width, height, mosaic.layout, mosaic.gains, first_row, out);
    const std::size_t rows = out.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        float* const row_out = &out[r * width * 3];
        if (bilinear && y > 0 && y + 1 < height && width >= 3) {
            finish_pixels(mosaic, y, 0, 1, row_out);
            finish_pixels(mosaic, y, width - 1, width, row_out);
        } else if (interior && method == DemosaicMethod::Vng && y >= method_margin && y + method_margin < height) {
            finish_pixels(mosaic, y, 0, method_margin, row_out);
            finish_pixels(mosaic, y, width - method_margin, width, row_out);
        } else {
            finish_pixels(mosaic, y, 0, width, row_out);
        }
    }
}

}  // namespace

base::Buffer<float> debayer_mosaic(std::span<const float> measured, std::size_t width, std::size_t height,
                                   const BayerLayout& layout, DemosaicMethod method) {
    const CfaColours colours(*layout.pattern, layout.x_offset, layout.y_offset);
    const std::array<float, 3> gains = cfa_balance_gains(measured, width, height, colours);
    // The bilinear frame reads the balanced mosaic no more than one pixel deeper than it
    // reaches; the bilinear and VNG interiors balance the measured mosaic as they read it.
    const std::size_t balanced_margin = method == DemosaicMethod::Bilinear ? 2
                                        : method == DemosaicMethod::Vng    ? method_margin + 1
                                                                           : std::max(width, height);
    const base::Buffer<float> balanced = apply_balance_rows(measured, width, height, colours, gains, balanced_margin);
    base::Buffer<float> output = base::allocated_buffer<float>(width * height * 3);
    const Mosaic mosaic{measured, balanced.span(), width, height, layout, colours, gains};
    const std::size_t band_rows = method == DemosaicMethod::Vng ? vng_chunk_rows : chunk_rows;
    const std::size_t chunks = (height + band_rows - 1) / band_rows;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk) {
            const std::size_t first = chunk * band_rows, last = std::min(first + band_rows, height);
            demosaic_row_chunk(mosaic, method, first,
                               std::span<float>(output).subspan(first * width * 3, (last - first) * width * 3));
        }
    });
    return output;
}

std::expected<std::pair<SourceFrame, BayerLayout>, StackError> debayer_frame(SourceFrame frame, DemosaicMethod method) {
    const BayerLayout layout = frame.bayer;
    frame.bayer.pattern.reset();
    if (!layout.pattern) return std::pair{std::move(frame), layout};
    if (frame.image.channels() != 1)
        return std::unexpected(StackError::invalid_image("only a one-channel CFA image can be debayered"));
    const std::size_t width = frame.image.width(), height = frame.image.height();
    base::Buffer<float> output = debayer_mosaic(std::as_const(frame.image).samples(), width, height, layout, method);
    frame.image = VANTU_TRY(new_stack_image(width, height, 3, std::move(output)));
    return std::pair{std::move(frame), layout};
}

}  // namespace vantu::stacking
