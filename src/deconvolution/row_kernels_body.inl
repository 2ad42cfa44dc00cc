// The row kernels, written once. Included inside a target's namespace after it defines
// `vector_bytes` (16 or 32) and `kernel_target`.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using f32v = float __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(float);

inline f32v splat(float value) { return f32v{} + value; }

float table_sum(const float* input, const float* taps, std::size_t tap_count, const std::size_t* entries) {
    float sum = -0.0f;
    for (std::size_t k = 0; k < tap_count; ++k) sum += taps[k] * input[entries[k]];
    return sum;
}

void convolve_row_indexed(const float* input, float* output, std::size_t width, const float* taps,
                          std::size_t tap_count, const std::size_t* column_table) {
    const std::size_t radius = tap_count / 2;
    if (2 * radius >= width) {
        for (std::size_t x = 0; x < width; ++x)
            output[x] = table_sum(input, taps, tap_count, column_table + x * tap_count);
        return;
    }
    for (std::size_t x = 0; x < radius; ++x)
        output[x] = table_sum(input, taps, tap_count, column_table + x * tap_count);
    for (std::size_t x = width - radius; x < width; ++x)
        output[x] = table_sum(input, taps, tap_count, column_table + x * tap_count);
    // Interior: the same ascending sums, one vector of columns at a time.
    const std::size_t end = width - radius;
    std::size_t x = radius;
    for (; x + lanes <= end; x += lanes) {
        f32v sum = splat(-0.0f);
        const float* source = input + x - radius;
        for (std::size_t k = 0; k < tap_count; ++k) sum += load<f32v>(source + k) * splat(taps[k]);
        store(output + x, sum);
    }
    for (; x < end; ++x) {
        float sum = -0.0f;
        const float* source = input + x - radius;
        for (std::size_t k = 0; k < tap_count; ++k) sum += source[k] * taps[k];
        output[x] = sum;
    }
}

void accumulate_weighted_rows(const float* scratch, float* output, std::size_t width, const float* taps,
                              std::size_t tap_count, const std::size_t* row_indices) {
    std::size_t x = 0;
    for (; x + lanes <= width; x += lanes) {
        f32v sum = splat(-0.0f);
        for (std::size_t j = 0; j < tap_count; ++j) sum += load<f32v>(scratch + row_indices[j] * width + x) * splat(taps[j]);
        store(output + x, sum);
    }
    for (; x < width; ++x) {
        float sum = -0.0f;
        for (std::size_t j = 0; j < tap_count; ++j) sum += scratch[row_indices[j] * width + x] * taps[j];
        output[x] = sum;
    }
}

}  // namespace

extern const RowKernels row_kernel_table = {kernel_target, convolve_row_indexed, accumulate_weighted_rows};
