#include "imgproc/domain_transform_filter.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/buffer.hpp"
#include "imgproc/row_bands.hpp"
#include "platform/memory/huge_pages.hpp"

namespace vantu::imgproc {
namespace {

constexpr double sqrt3 = 1.7320508075688772;
constexpr std::uint64_t max_iterations = 64;

// One line of n values (read with stride `step`), its guide values likewise; the means go to
// out (stride out_step), which may be the values themselves: every value is read first.
struct LineWork {
    std::vector<double> domain, prefix, prefix_error;
    explicit LineWork(std::size_t n) : domain(n), prefix(n + 1), prefix_error(n + 1) {}
};

void filter_line(const float* values, const float* guide, std::size_t step, std::size_t n, double ratio,
                 double radius, float* out, std::size_t out_step, LineWork& work) {
    double* d = work.domain.data();
    double* prefix = work.prefix.data();
    double* prefix_error = work.prefix_error.data();
    // No window reaches across a step longer than its radius, so longer steps are shortened to
    // this: after a huge jump of the guide, adding 1 to the domain coordinate would be lost.
    const double longest_step = 2.0 * radius + 2.0;
    // Running sums in doubles with their rounding errors summed beside them, so that the sum of
    // a window past a huge sample keeps its small values; each window mean is rounded to float
    // once, at the end.
    d[0] = 0.0;
    prefix[0] = 0.0;
    prefix_error[0] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) {
            const double jump = static_cast<double>(std::fabs(guide[k * step] - guide[(k - 1) * step])) * ratio;
            d[k] = d[k - 1] + std::min(1.0 + jump, longest_step);
        }
        const double value = static_cast<double>(values[k * step]);
        const double sum = prefix[k] + value;
        const double value_part = sum - prefix[k];
        prefix[k + 1] = sum;
        prefix_error[k + 1] = prefix_error[k] + ((prefix[k] - (sum - value_part)) + (value - value_part));
    }
    std::size_t lo = 0, hi = 0;
    for (std::size_t k = 0; k < n; ++k) {
        while (d[k] - radius > d[lo]) ++lo;
        if (hi < k) hi = k;
        while (hi + 1 < n && d[k] + radius >= d[hi + 1]) ++hi;
        const double sum = (prefix[hi + 1] - prefix[lo]) + (prefix_error[hi + 1] - prefix_error[lo]);
        out[k * out_step] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
}

// Columns are filtered a block at a time from contiguous copies, and the transposed plane is
// copied back in square tiles: read down the image's stride, every value would cost a cache
// line.
constexpr std::size_t column_block = 16;
constexpr std::size_t transpose_tile = 64;

void filter_columns(const float* values, const float* guide, std::size_t width, std::size_t height,
                    std::size_t begin, std::size_t end, double ratio, double radius, float* transposed) {
    LineWork work(height);
    std::vector<float> block_values(column_block * height), block_guide(column_block * height);
    for (std::size_t x0 = begin; x0 < end; x0 += column_block) {
        const std::size_t count = std::min(column_block, end - x0);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t j = 0; j < count; ++j) {
                block_values[j * height + y] = values[y * width + x0 + j];
                block_guide[j * height + y] = guide[y * width + x0 + j];
            }
        for (std::size_t j = 0; j < count; ++j)
            filter_line(block_values.data() + j * height, block_guide.data() + j * height, 1, height, ratio, radius,
                        transposed + (x0 + j) * height, 1, work);
    }
}

// Rows [begin, end) of `values` from the transposed plane.
void transpose_back(const float* transposed, std::size_t width, std::size_t height, std::size_t begin,
                    std::size_t end, float* values) {
    for (std::size_t y0 = begin; y0 < end; y0 += transpose_tile)
        for (std::size_t x0 = 0; x0 < width; x0 += transpose_tile)
            for (std::size_t y = y0; y < std::min(y0 + transpose_tile, end); ++y)
                for (std::size_t x = x0; x < std::min(x0 + transpose_tile, width); ++x)
                    values[y * width + x] = transposed[x * height + y];
}

}  // namespace

std::expected<void, ImgprocError> check_domain_transform_arguments(double sigma_spatial, double sigma_color,
                                                                   std::uint64_t num_iters) {
    if (num_iters == 0) return std::unexpected(imgproc_error(messages::dt_iterations_zero));
    if (num_iters > max_iterations) return std::unexpected(imgproc_error(messages::dt_iterations_many));
    if (!(std::isfinite(sigma_spatial) && sigma_spatial >= 0.0))
        return std::unexpected(imgproc_error(messages::dt_sigma_spatial));
    if (!(std::isfinite(sigma_color) && sigma_color > 0.0))
        return std::unexpected(imgproc_error(messages::dt_sigma_color));
    return {};
}

std::vector<float> domain_transform_filter(std::span<const float> guide, std::span<const float> src,
                                           std::size_t width, std::size_t height, double sigma_spatial,
                                           double sigma_color, std::uint64_t num_iters) {
    std::vector<float> result = platform::zeroed_large_vector<float>(src.size());
    domain_transform_filter_into(guide, src, width, height, sigma_spatial, sigma_color, num_iters, result);
    return result;
}

void domain_transform_filter_into(std::span<const float> guide, std::span<const float> src, std::size_t width,
                                  std::size_t height, double sigma_spatial, double sigma_color,
                                  std::uint64_t num_iters, std::span<float> output) {
    if (guide.size() != width * height || src.size() != width * height || output.size() != src.size())
        throw std::logic_error("sample count must be width * height");
    if (num_iters > max_iterations || !(sigma_spatial >= 0.0) || !(sigma_color > 0.0))
        throw std::logic_error("domain transform arguments out of range");
    if (src.empty()) return;
    platform::copy_on_pool(output.data(), src.data(), src.size_bytes());

    const double ratio = sigma_spatial / sigma_color;
    const double a = sigma_spatial * sqrt3;
    const auto iterations = static_cast<int>(num_iters);
    const double s = std::sqrt(std::pow(4.0, iterations) - 1.0);
    // From the large-block cache: a fresh plane would have its pages cleared on every call.
    base::Buffer<float> transposed = base::allocated_buffer<float>(src.size());
    float* values = output.data();
    for (int l = 1; l <= iterations; ++l) {
        const double radius = ((std::ldexp(1.0, iterations - l) * a) / s) * sqrt3;
        // Rows in place.
        for_each_row_band(width, height, [&](std::size_t begin, std::size_t end) {
            LineWork work(width);
            for (std::size_t y = begin; y < end; ++y)
                filter_line(values + y * width, guide.data() + y * width, 1, width, ratio, radius,
                            values + y * width, 1, work);
        });
        // Columns into a transposed plane, then back, so no two lines share an output row.
        for_each_row_band(height, width, [&](std::size_t begin, std::size_t end) {
            filter_columns(values, guide.data(), width, height, begin, end, ratio, radius, transposed.data());
        });
        for_each_row_band(width, height, [&](std::size_t begin, std::size_t end) {
            transpose_back(transposed.data(), width, height, begin, end, values);
        });
    }
}

}  // namespace vantu::imgproc
