#include "stacking/snr/image_noise.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>

#include "base/robust_stats.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t most_sampled_rows = 512;
constexpr std::size_t fewest_residuals = 1024;
// The second difference of independent noise of sigma s has deviation s × √6.
constexpr double sqrt_six = 2.449489742783178;

// Sigma from one direction's residuals (reordered and overwritten with their deviations),
// or none.
std::optional<double> residual_sigma(std::span<float> residuals) {
    if (residuals.size() < fewest_residuals) return std::nullopt;
    const float middle = base::upper_middle_median_in_place(residuals);
    for (float& r : residuals) r = std::fabs(r - middle);
    const double sigma =
        double(base::upper_middle_median_in_place(residuals)) * double(base::mad_to_sigma) / sqrt_six;
    if (!std::isfinite(sigma)) return std::nullopt;
    return sigma;
}

enum Direction : std::size_t { along_rows, down_columns };

// One channel's residuals along the rows and down the columns of the sampled rows, gathered
// in one parallel pass; the same storage serves channel after channel, so fresh pages are
// cleared by the kernel once rather than once per channel.
class ChannelResiduals {
public:
    explicit ChannelResiduals(const StackImage& image)
        : image_(image),
          step_(std::max<std::size_t>(1, (image.height() - 2 + most_sampled_rows - 1) / most_sampled_rows)),
          rows_((image.height() - 2 + step_ - 1) / step_),
          capacity_(rows_ * (image.width() - 2)),
          // Every slot a list reads is written first, so the storage is not zeroed.
          residuals_(new float[2 * capacity_]),
          row_counts_(new std::size_t[2 * rows_]) {
        platform::advise_huge_pages(residuals_.get(), 2 * capacity_ * sizeof(float));
    }

    void gather(std::size_t channel) {
        platform::parallel_for(rows_, 8, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) gather_row(r, channel);
        });
    }

    // The gathered channel's residuals in one direction; rows are moved together here, where
    // a non-finite sample left gaps, so each direction is taken once per gather.
    std::span<float> list(Direction direction) {
        float* first = residuals_.get() + direction * capacity_;
        const std::size_t row_length = image_.width() - 2;
        std::size_t length = 0;
        for (std::size_t r = 0; r < rows_; ++r) {
            const std::size_t n = row_counts_[2 * r + direction];
            if (length != r * row_length) std::copy_n(first + r * row_length, n, first + length);
            length += n;
        }
        return {first, length};
    }

private:
    static float residual(float before, float v, float after) { return (before - 2.0f * v) + after; }
    static bool usable(float before, float v, float after) {
        return std::isfinite(v) && std::isfinite(before) && std::isfinite(after);
    }

    // The usable residuals of `length` pixels from `centre` on, `step` samples apart, whose
    // neighbours lie `apart` samples either side, in order; returns how many.
    static std::size_t compacted(const float* centre, std::size_t apart, std::size_t step, float* out,
                                 std::size_t length) {
        std::size_t kept = 0;
        for (std::size_t x = 0; x < length; ++x, centre += step) {
            const float before = centre[-std::ptrdiff_t(apart)], after = centre[apart];
            // Written always, kept by advancing the count: no branch to mispredict.
            out[kept] = residual(before, centre[0], after);
            kept += usable(before, centre[0], after);
        }
        return kept;
    }

    void gather_row(std::size_t r, std::size_t channel) {
        const std::size_t width = image_.width();
        const std::size_t channels = image_.channels();
        const std::size_t row_length = width - 2;
        const float* row = image_.samples().data() + ((1 + r * step_) * width + 1) * channels + channel;
        const std::size_t down = width * channels;
        float* along = residuals_.get() + r * row_length;
        float* across = along + capacity_;
        // Rows are usually all finite: one pass writes both directions' residuals in place and
        // counts the usable ones, with no dependence between pixels, so it vectorises; only a
        // direction with gaps is written again, compacted.
        std::size_t n_along = 0, n_across = 0;
        for (std::size_t x = 0; x < row_length; ++x) {
            const float* centre = row + x * channels;
            const float v = centre[0], left = centre[-std::ptrdiff_t(channels)], right = centre[channels];
            const float up = centre[-std::ptrdiff_t(down)], below = centre[down];
            along[x] = residual(left, v, right);
            across[x] = residual(up, v, below);
            n_along += usable(left, v, right);
            n_across += usable(up, v, below);
        }
        if (n_along < row_length) n_along = compacted(row, channels, channels, along, row_length);
        if (n_across < row_length) n_across = compacted(row, down, channels, across, row_length);
        row_counts_[2 * r + along_rows] = n_along;
        row_counts_[2 * r + down_columns] = n_across;
    }

    const StackImage& image_;
    std::size_t step_;
    std::size_t rows_;
    std::size_t capacity_;
    std::unique_ptr<float[]> residuals_;
    std::unique_ptr<std::size_t[]> row_counts_;
};

}  // namespace

std::optional<std::vector<float>> estimate_image_noise(const StackImage& image) {
    if (image.width() < 3 || image.height() < 3) return std::nullopt;
    ChannelResiduals residuals(image);
    std::vector<float> noise(image.channels());
    for (std::size_t c = 0; c < image.channels(); ++c) {
        residuals.gather(c);
        // The two directions on two workers.
        double sigmas[2] = {};
        std::atomic<bool> failed{false};
        platform::parallel_for(2, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t d = begin; d < end; ++d) {
                const auto sigma = residual_sigma(residuals.list(Direction(d)));
                if (!sigma)
                    failed.store(true, std::memory_order_relaxed);
                else
                    sigmas[d] = *sigma;
            }
        });
        if (failed.load()) return std::nullopt;
        noise[c] = float(std::max(sigmas[along_rows], sigmas[down_columns]));
    }
    return noise;
}

}  // namespace vantu::stacking
