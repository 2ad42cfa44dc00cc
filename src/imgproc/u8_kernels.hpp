#pragma once

// The vector loops of the 8-bit image operations, one build per processor target. Integer
// arithmetic, so every build gives the same bytes; the builds differ only in vector width.
// Borders are resolved by the callers: kernels read padded rows or lists of rows.

#include <cstddef>
#include <cstdint>

#include "platform/processor/cpu_features.hpp"

namespace vantu::imgproc {

// The states of Canny's positions: weak edges become edges when hysteresis reaches them.
enum class CannyState : std::uint8_t { weak = 0, not_edge = 1, edge = 2 };

struct U8Kernels {
    platform::CpuTarget target;
    // out[x] = sum over i < ksize of c[i] * padded[x + i], in 16-bit arithmetic.
    void (*gaussian_row_u8)(const std::uint8_t* padded, std::uint16_t* out, std::size_t width,
                            const std::uint16_t* coefficients, std::size_t ksize);
    // out[x] = min((sum over j < ksize of c[j] * rows[j][x] + 32768) >> 16, 255), for
    // coefficients that add up to at most 256.
    void (*gaussian_column_u8)(const std::uint16_t* const* rows, std::uint8_t* out, std::size_t width,
                               const std::uint16_t* coefficients, std::size_t ksize);
    // out[x] = median of the 3 x 3 window at x over three rows of width >= 1, the edge
    // columns repeated.
    void (*median3_row)(const std::uint8_t* above, const std::uint8_t* current, const std::uint8_t* below,
                        std::uint8_t* out, std::size_t width);
    // out[x] = minimum (maximum) over t < count of sources[t][x].
    void (*minimum_of_rows)(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out,
                            std::size_t length);
    void (*maximum_of_rows)(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* out,
                            std::size_t length);
    // out[i] = in[i] > threshold ? 255 : 0.
    void (*binarize_above)(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                           std::uint8_t threshold);
    // states[x] for x < width from the gradient magnitudes of three rows (readable also at -1
    // and width) and the derivatives of the middle one: not_edge unless the magnitude exceeds
    // `low` and is a maximum along the gradient direction, then edge above `high`, else weak.
    void (*canny_suppress_row)(const std::int32_t* above, const std::int32_t* here, const std::int32_t* below,
                               const std::int32_t* dx, const std::int32_t* dy, std::uint8_t* states,
                               std::size_t width, std::int32_t low, std::int32_t high);
};

// The best build for this processor, chosen once.
const U8Kernels& u8_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const U8Kernels* u8_kernels_for(platform::CpuTarget target);

namespace baseline_target {
extern const U8Kernels u8_kernel_table;
}
namespace avx2_target {
extern const U8Kernels u8_kernel_table;
}
namespace avx512_target {
extern const U8Kernels u8_kernel_table;
}

}  // namespace vantu::imgproc
