/*
 * Measures one gain per colour from a sparse grid of samples, then multiplies samples by such
 * gains into a new buffer. Both steps find a sample's colour through CfaColours, so they need the
 * same layout for each gain to land on its own colour.
 */
#include "stacking/demosaic/cfa_balance.hpp"

#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t grid_step = 7;  // odd, so the grid meets all four phases

}  // namespace

std::array<float, 3> cfa_balance_gains(std::span<const float> mosaic, std::size_t width, std::size_t height,
                                       const CfaColours& colours) {
    std::array<std::vector<float>, 3> samples;
    for (std::size_t y = 0; y < height; y += grid_step) {
        for (std::size_t x = 0; x < width; x += grid_step) {
            const float value = mosaic[y * width + x];
            // A NaN would break the ordering that a median rests on.
            if (std::isfinite(value))
                samples[colours.at(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y))].push_back(value);
        }
    }
    std::array<float, 3> medians{};
    for (int c = 0; c < 3; ++c) {
        if (samples[c].empty()) return {1.0f, 1.0f, 1.0f};
        medians[c] = base::median(samples[c]);
        // The red and blue medians become divisors below, so zero must not pass; the negated test
        // turns away NaN as well.
        if (!(medians[c] > 0)) return {1.0f, 1.0f, 1.0f};
    }
    // Green is the reference: medians of 200, 400 and 500 give gains of 2, 1 and 0.8, which bring
    // red and blue to 400.
    return {medians[1] / medians[0], 1.0f, medians[1] / medians[2]};
}

base::Buffer<float> apply_balance_rows(std::span<const float> mosaic, std::size_t width, std::size_t height,
                                       const CfaColours& colours, const std::array<float, 3>& gains,
                                       std::size_t margin) {
    std::optional<base::Buffer<float>> buffer = base::Buffer<float>::allocate(mosaic.size());
    if (!buffer) throw std::bad_alloc();
    float* const balanced = buffer->data();
    // Columns in pairs, so the multiplications vectorise with the two gains alternating.
    const auto balance = [&](std::size_t y, std::size_t x_begin, std::size_t x_end) {
        const auto row = static_cast<std::int64_t>(y);
        const float even = gains[colours.at(0, row)], odd = gains[colours.at(1, row)];
        const float* const in = mosaic.data() + y * width;
        float* const out = balanced + y * width;
        std::size_t x = x_begin;
        // An odd first column goes alone, so that the pairs below start on an even column and take
        // their gains in the right order.
        if (x < x_end && x % 2 == 1) {
            out[x] = in[x] * odd;
            ++x;
        }
        for (; x + 1 < x_end; x += 2) {
            out[x] = in[x] * even;
            out[x + 1] = in[x + 1] * odd;
        }
        if (x < x_end) out[x] = in[x] * even;
    };
    platform::parallel_for(height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            // Rows near the top or bottom are balanced whole, and so is any row whose two side
            // strips would meet or overlap: with margin 2, width 4 is written whole, while width 5
            // leaves column 2 unwritten.
            if (y < margin || y + margin >= height || width <= 2 * margin) {
                balance(y, 0, width);
            } else {
                balance(y, 0, margin);
                balance(y, width - margin, width);
            }
        }
    });
    return std::move(*buffer);
}

}  // namespace vantu::stacking
