#include "stars/measure/square_gaussian.hpp"

#include <algorithm>
#include <cmath>

#include "platform/function_ref.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stars/measure/square_gaussian_kernels.hpp"

namespace vantu::stars {
namespace {

// Whether a kernel of this radius fits inside the frame: 2r < side, without overflow.
bool fits(std::uint64_t radius, std::size_t side) { return radius < side - side / 2; }

// Calls store(y, sums) for every interior row y, sums[x - r] holding the convolution at x.
void convolve_interior(const double* source, std::size_t width, std::size_t height, std::size_t r,
                       const std::vector<double>& kernel,
                       platform::FunctionRef<void(std::size_t y, const double* sums)> store) {
    const SquareGaussianKernels& kernels = square_gaussian_kernels();
    const std::size_t side = 2 * r + 1, span = width - 2 * r;
    platform::parallel_for(height - 2 * r, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<double> sums(span);
        for (std::size_t row = begin; row < end; ++row) {
            kernels.convolve_row(source + row * width, width, span, side, kernel.data(), sums.data());
            store(row + r, sums.data());
        }
    });
}

// Calls store(i, value) for every sample i within r of an edge, value the convolution over the
// taps inside the frame, divided by their weight: the border keeps the level of the frame.
void convolve_border(const double* source, std::size_t width, std::size_t height, std::size_t r,
                     const std::vector<double>& kernel, platform::FunctionRef<void(std::size_t i, double value)> store) {
    const std::size_t side = 2 * r + 1;
    auto convolve_at = [&](std::size_t x, std::size_t y) {
        double sum = 0.0, weight = 0.0;
        for (std::size_t i = y >= r ? 0 : r - y; i < side && y + i < height + r; ++i)
            for (std::size_t j = x >= r ? 0 : r - x; j < side && x + j < width + r; ++j) {
                const double tap = kernel[i * side + j];
                sum += tap * source[(y + i - r) * width + (x + j - r)];
                weight += tap;
            }
        store(y * width + x, sum / weight);
    };
    platform::parallel_for(height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            if (y < r || y >= height - r) {
                for (std::size_t x = 0; x < width; ++x) convolve_at(x, y);
                continue;
            }
            for (std::size_t x = 0; x < r; ++x) convolve_at(x, y);
            for (std::size_t x = width - r; x < width; ++x) convolve_at(x, y);
        }
    });
}

}  // namespace

std::vector<double> square_gaussian_kernel(std::size_t radius, double sigma) {
    const std::size_t side = 2 * radius + 1;
    std::vector<double> kernel(side * side);
    const double denominator = 2.0 * sigma * sigma;
    double sum = 0.0;
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j) {
            const double di = double(i) - double(radius), dj = double(j) - double(radius);
            kernel[i * side + j] = std::exp(-(di * di + dj * dj) / denominator);
            sum += kernel[i * side + j];
        }
    for (double& weight : kernel) weight /= sum;
    return kernel;
}

base::Buffer<std::uint16_t> reduce_noise(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height,
                                         std::uint64_t radius, std::span<double> samples) {
    if (radius == 0) return base::copied_buffer(frame);
    if (!fits(radius, width) || !fits(radius, height)) return base::filled_buffer(frame.size(), std::uint16_t{0});
    const auto r = static_cast<std::size_t>(radius);
    const std::vector<double> kernel = square_gaussian_kernel(r, double(r) / 2.0);
    base::Buffer<std::uint16_t> reduced = base::allocated_buffer<std::uint16_t>(frame.size());
    platform::parallel_for(height, 16, [&](std::size_t begin, std::size_t end) {
        std::copy(frame.begin() + std::ptrdiff_t(begin * width), frame.begin() + std::ptrdiff_t(end * width),
                  samples.begin() + std::ptrdiff_t(begin * width));
    });
    auto reduced_sample = [](double sum) { return static_cast<std::uint16_t>(std::clamp(sum, 0.0, 65535.0)); };
    convolve_border(samples.data(), width, height, r, kernel,
                    [&](std::size_t i, double value) { reduced[i] = reduced_sample(value); });
    convolve_interior(samples.data(), width, height, r, kernel, [&](std::size_t y, const double* sums) {
        std::uint16_t* row = reduced.data() + y * width + r;
        for (std::size_t x = 0; x + 2 * r < width; ++x) row[x] = reduced_sample(sums[x]);
    });
    return reduced;
}

void smooth_structure(std::span<const double> source, std::span<double> image, std::size_t width,
                      std::size_t height, std::uint64_t radius) {
    if (!fits(radius, width) || !fits(radius, height)) {
        platform::copy_on_pool(image.data(), source.data(), source.size_bytes());
        return;
    }
    const auto r = static_cast<std::size_t>(radius);
    const std::vector<double> kernel = square_gaussian_kernel(r, double(2 * r + 1) / 3.0);
    convolve_border(source.data(), width, height, r, kernel, [&](std::size_t i, double value) { image[i] = value; });
    convolve_interior(source.data(), width, height, r, kernel, [&](std::size_t y, const double* sums) {
        std::copy_n(sums, width - 2 * r, image.data() + y * width + r);
    });
}

}  // namespace vantu::stars
