/*
 * Runs every pixel of an image through a plan's tone curves in parallel. apply_stretch_plan checks
 * the layout, prepares the curves once and splits the pixels into chunks; stretch_chunk picks the
 * colour strategy and hands each chunk to map_samples or map_luminance. Workers share the prepared
 * curves for reading only and write separate parts of the output, so they need no locking.
 */
#include "stretch/stretch_apply.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>

#include "base/buffer.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stretch/asinh_kernels.hpp"
#include "stretch/bt709_luminance.hpp"
#include "stretch/curve_kernels.hpp"

namespace vantu::stretch {
namespace {

constexpr std::size_t chunk_pixels = 16384;

// `count` samples `step` apart through one curve; adjacent samples get a loop of their own,
// which the compiler vectorises.
template <class Prepared>
void map_samples(const Prepared& curve, const float* input, float* output, std::size_t count, std::size_t step) {
    if (step == 1) {
        for (std::size_t i = 0; i < count; ++i) output[i] = kernels::evaluate(curve, input[i]);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) output[i * step] = kernels::evaluate(curve, input[i * step]);
}

// The same for the asinh curve, in runs, so asinh is taken over a run at once.
void map_samples(const kernels::PreparedAsinh& curve, const float* input, float* output, std::size_t count,
                 std::size_t step) {
    // The input is read in short runs through a stack array, so the asinh kernel sees adjacent
    // values even when the samples are step apart.
    constexpr std::size_t run = 256;
    std::array<float, run> values;
    for (std::size_t first = 0; first < count; first += run) {
        const std::size_t length = std::min(run, count - first);
        const float* in = input + first * step;
        float* out = output + first * step;
        for (std::size_t i = 0; i < length; ++i) {
            const float x = in[i * step];
            // Zero stands in for a non-finite sample so the kernel gets a usable argument; the
            // loop after the kernel tests the input again and writes 0 for that sample.
            values[i] = kernels::asinh_argument(curve, std::isfinite(x) ? x : 0.0f);
        }
        asinh_kernels().asinh_samples(values.data(), values.data(), length);
        for (std::size_t i = 0; i < length; ++i) {
            const float value = kernels::clamp_to_unit(kernels::asinh_value(curve, values[i]));
            out[i * step] = std::isfinite(in[i * step]) ? value : 0.0f;
        }
    }
}

// The pixel takes the curve's value of its luminance by one ratio over its three channels,
// capped so the brightest channel stays at or below 1; a pixel too dark for a ratio turns grey.
// Luminances go through the curve a run at a time, as samples do.
template <class Prepared>
void map_luminance(const Prepared& curve, const float* input, float* output, std::size_t pixels) {
    constexpr std::size_t run = 256;
    std::array<float, run> luminances, stretched;
    for (std::size_t first = 0; first < pixels; first += run) {
        const std::size_t length = std::min(run, pixels - first);
        const float* in = input + 3 * first;
        float* out_run = output + 3 * first;
        for (std::size_t p = 0; p < length; ++p)
            luminances[p] = bt709_luminance(in[3 * p], in[3 * p + 1], in[3 * p + 2]);
        // Overload resolution prefers the non-template map_samples for an asinh curve, so
        // luminances also get the run-wise kernel there.
        map_samples(curve, luminances.data(), stretched.data(), length, 1);
        for (std::size_t p = 0; p < length; ++p) {
            const float* rgb = in + 3 * p;
            float* out = out_run + 3 * p;
            // Luminances of such pixels have already gone through the curve; their results are
            // dropped here.
            if (!std::isfinite(rgb[0]) || !std::isfinite(rgb[1]) || !std::isfinite(rgb[2])) {
                out[0] = out[1] = out[2] = 0.0f;
                continue;
            }
            const float luminance = luminances[p];
            // Below this bound, and for zero or negative luminance, dividing would give a huge or
            // meaningless ratio, so all three channels take the stretched luminance itself.
            if (!(luminance > 1e-8f)) {
                out[0] = out[1] = out[2] = stretched[p];
                continue;
            }
            float ratio = stretched[p] / luminance;
            const float peak = std::max(rgb[2], std::max(rgb[1], std::max(rgb[0], 0.0f)));
            // With a ratio of 2, the pixel (0.8, 0.4, 0.2) would peak at 1.6; the ratio becomes 1
            // / 0.8 = 1.25 and the result is (1, 0.5, 0.25), which keeps the proportions. Clamping
            // each channel alone would shift the hue.
            if (ratio * peak > 1.0f) ratio = 1.0f / peak;
            for (int c = 0; c < 3; ++c) out[c] = std::min(std::max(0.0f, rgb[c] * ratio), 1.0f);
        }
    }
}

void stretch_chunk(const StretchPlan& plan, const std::vector<kernels::PreparedCurve>& curves, const float* input,
                   float* output, std::size_t pixels) {
    const std::size_t channels = plan.channels;
    switch (plan.color_strategy) {
        case ColorStrategy::linked:
            // Channels share one curve, so the interleaved samples are treated as a single
            // adjacent sequence.
            std::visit([&](const auto& curve) { map_samples(curve, input, output, pixels * channels, 1); },
                       curves[0]);
            return;
        case ColorStrategy::unlinked:
            // Each pass starts at its channel's offset and steps over the others, so the plan must
            // hold a curve for each channel.
            for (std::size_t c = 0; c < channels; ++c)
                std::visit([&](const auto& curve) { map_samples(curve, input + c, output + c, pixels, channels); },
                           curves[c]);
            return;
        case ColorStrategy::luminance_preserving:
            std::visit([&](const auto& curve) { map_luminance(curve, input, output, pixels); }, curves[0]);
            return;
    }
}

}  // namespace

std::expected<base::Buffer<float>, StretchError> apply_stretch_plan(const StretchPlan& plan,
                                                                    std::span<const float> samples,
                                                                    std::size_t channels) {
    // The zero test comes first because the remainder would otherwise divide by zero.
    if (channels == 0 || channels != plan.channels || samples.size() % channels != 0)
        return std::unexpected(stretch_error(messages::plan_layout));
    std::vector<kernels::PreparedCurve> curves;
    curves.reserve(plan.curves.size());
    for (const StretchCurve& curve : plan.curves) curves.push_back(kernels::prepare_curve(curve));

    // Every sample is written, so nothing zeroes the result first.
    std::optional<base::Buffer<float>> output = base::Buffer<float>::allocate(samples.size());
    // Running out of memory is thrown, not returned as a StretchError.
    if (!output) throw std::bad_alloc();
    float* const out = output->data();
    const std::size_t pixels = samples.size() / channels;
    // Rounds up, so 40000 pixels make three chunks, the last with 40000 - 32768 = 7232 pixels. No
    // pixels make no chunks.
    const std::size_t chunks = (pixels + chunk_pixels - 1) / chunk_pixels;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk) {
            // Offsets count whole pixels and are scaled by channels, so no pixel is split between
            // two chunks.
            const std::size_t first = chunk * chunk_pixels;
            const std::size_t count = std::min(chunk_pixels, pixels - first);
            stretch_chunk(plan, curves, samples.data() + first * channels, out + first * channels, count);
        }
    });
    return std::move(*output);
}

}  // namespace vantu::stretch
