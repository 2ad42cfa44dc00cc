// The square Gaussian row loop, written once. Included inside a target's namespace after it
// defines `vector_bytes` (16, 32 or 64) and `kernel_target`.

namespace {

#include "platform/processor/unaligned_vectors.inl"

using Lanes = double __attribute__((vector_size(vector_bytes)));
constexpr std::size_t lanes = vector_bytes / sizeof(double);
// Independent sums enough to keep the adders busy while each waits on the one before.
constexpr std::size_t accumulators = 8;

// sums[b] for b < count * lanes, held in registers while the taps go by.
template <std::size_t count>
void convolve_block(const double* first, std::size_t width, std::size_t side, const double* kernel, double* sums) {
    Lanes acc[count] = {};
    for (std::size_t i = 0; i < side; ++i) {
        const double* line = first + i * width;
        for (std::size_t j = 0; j < side; ++j) {
            const double weight = kernel[i * side + j];
            for (std::size_t b = 0; b < count; ++b) acc[b] += weight * load<Lanes>(line + j + b * lanes);
        }
    }
    __builtin_memcpy(sums, acc, sizeof acc);
}

void convolve_column(const double* first, std::size_t width, std::size_t side, const double* kernel, double* sum) {
    double acc = 0.0;
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j) acc += kernel[i * side + j] * first[i * width + j];
    *sum = acc;
}

void convolve_row(const double* first, std::size_t width, std::size_t span, std::size_t side, const double* kernel,
                  double* sums) {
    constexpr std::size_t block = accumulators * lanes;
    std::size_t x = 0;
    for (; x + block <= span; x += block) convolve_block<accumulators>(first + x, width, side, kernel, sums + x);
    for (; x + lanes <= span; x += lanes) convolve_block<1>(first + x, width, side, kernel, sums + x);
    for (; x < span; ++x) convolve_column(first + x, width, side, kernel, sums + x);
}

}  // namespace

const SquareGaussianKernels square_gaussian_kernel_table{kernel_target, convolve_row};
