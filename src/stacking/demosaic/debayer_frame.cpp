#include "stacking/demosaic/debayer_frame.hpp"

#include <algorithm>
#include <vector>

#include "fits/bayer.hpp"
#include "platform/huge_pages.hpp"
#include "platform/thread_pool.hpp"
#include "stacking/demosaic/cfa_balance.hpp"
#include "stacking/demosaic/mhc_interior.hpp"
#include "stacking/demosaic/vng_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t chunk_rows = 32;

struct Mosaic {
    std::span<const float> measured;
    std::span<const float> balanced;
    std::size_t width;
    std::size_t height;
    const BayerLayout& layout;
    const CfaColours& colours;
    const std::array<float, 3>& gains;
};

// Bilinear values for every pixel of the chunk, the interior then overwritten by the method;
// finally the gains divided out and each pixel's own colour set back to its sample.
void demosaic_row_chunk(const Mosaic& mosaic, DemosaicMethod method, std::size_t first_row, std::span<float> out) {
    const std::size_t width = mosaic.width, height = mosaic.height;
    fits::debayer_row_band(mosaic.balanced, width, height, *mosaic.layout.pattern, mosaic.layout.x_offset,
                           mosaic.layout.y_offset, first_row, out);
    const bool interior = method != DemosaicMethod::Bilinear && width >= 5 && height >= 5;
    if (interior && method == DemosaicMethod::Mhc)
        mhc_interior_rows(mosaic.balanced, width, height, mosaic.colours, first_row, out);
    if (interior && method == DemosaicMethod::Vng)
        vng_demosaic_rows(mosaic.balanced, width, height, mosaic.layout, first_row, out);
    const std::size_t rows = out.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        for (std::size_t x = 0; x < width; ++x) {
            float* pixel = &out[(r * width + x) * 3];
            for (int k = 0; k < 3; ++k) pixel[k] /= mosaic.gains[k];
            pixel[mosaic.colours.at(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y))] =
                mosaic.measured[y * width + x];
        }
    }
}

}  // namespace

std::expected<std::pair<SourceFrame, BayerLayout>, StackError> debayer_frame(SourceFrame frame, DemosaicMethod method) {
    const BayerLayout layout = frame.bayer;
    frame.bayer.pattern.reset();
    if (!layout.pattern) return std::pair{std::move(frame), layout};
    if (frame.image.channels() != 1)
        return std::unexpected(StackError::invalid_image("only a one-channel CFA image can be debayered"));

    const std::size_t width = frame.image.width(), height = frame.image.height();
    const std::span<const float> measured = std::as_const(frame.image).samples();
    const CfaColours colours(*layout.pattern, layout.x_offset, layout.y_offset);
    const std::array<float, 3> gains = cfa_balance_gains(measured, width, height, colours);
    const std::vector<float> balanced = apply_balance_rows(measured, width, height, colours, gains);
    std::vector<float> output = platform::zeroed_large_vector<float>(width * height * 3);
    const Mosaic mosaic{measured, balanced, width, height, layout, colours, gains};
    const std::size_t chunks = (height + chunk_rows - 1) / chunk_rows;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk) {
            const std::size_t first = chunk * chunk_rows, last = std::min(first + chunk_rows, height);
            demosaic_row_chunk(mosaic, method, first,
                               std::span<float>(output).subspan(first * width * 3, (last - first) * width * 3));
        }
    });
    frame.image = VANTU_TRY(new_stack_image(width, height, 3, std::move(output)));
    return std::pair{std::move(frame), layout};
}

}  // namespace vantu::stacking
