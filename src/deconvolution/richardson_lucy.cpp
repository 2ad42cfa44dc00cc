/*
 * Sharpens one- or three-channel images by damped Richardson-Lucy iteration with a Gaussian blur.
 * The entry point checks the request, builds one kernel for the whole call, allocates the work
 * planes and restores each channel, three channels being split out of the interleaved samples and
 * joined again afterwards. Within a channel, samples are shifted to be non-negative, refined by
 * repeated blur, ratio and correction steps, then rescaled to the original flux and blended with
 * the input. Missing samples are carried by a mask and its blurred weight, and come back
 * unchanged.
 */
#include "deconvolution/richardson_lucy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/caller_polled_run.hpp"
#include "base/checked.hpp"
#include "deconvolution/separable_convolution.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::deconvolution {
namespace {

constexpr float epsilon_f32 = 1.1920929e-7f;        // 2^-23
constexpr float smallest_normal = 1.17549435e-38f;  // 2^-126
constexpr std::size_t element_grain = 16384;

// Indices may run on several threads at once, so a body may write only to its own index.
template <class Body>
void for_each_index(std::size_t count, Body body) {
    platform::parallel_for(count, element_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(i);
    });
}

// Kept serial and in double precision, so the result does not depend on how work is split among
// threads.
double sum_in_index_order(const std::vector<float>& plane) {
    double sum = 0.0;
    for (float value : plane) sum += value;
    return sum;
}

struct SampleRange {
    float minimum;
    float maximum;
};

// Masked: over the finite samples. Unmasked: every sample must be finite.
std::expected<SampleRange, DeconvolutionError> sample_range(std::span<const float> plane, bool masked) {
    // The inverted start lets the first finite sample set both ends.
    SampleRange range{INFINITY, -INFINITY};
    bool any_finite = false;
    for (float x : plane) {
        if (!std::isfinite(x)) {
            if (!masked) return std::unexpected(invalid_request(messages::all_finite));
            continue;
        }
        any_finite = true;
        range.minimum = std::min(range.minimum, x);
        range.maximum = std::max(range.maximum, x);
    }
    if (!any_finite) return std::unexpected(invalid_request(messages::one_finite));
    return range;
}

// A blurred plane divided by the blurred mask where a sample exists, 0 where it is missing.
void normalize_under_mask(std::vector<float>& plane, const std::vector<float>& mask, const std::vector<float>& weight) {
    // The weight is the share of the kernel that fell on present samples: a blurred 3.0 with
    // weight 0.75 becomes 4.0. The lower bound keeps a vanishing weight from causing a division by
    // zero.
    for_each_index(plane.size(), [&](std::size_t i) {
        plane[i] = mask[i] != 0.0f ? plane[i] / std::max(weight[i], smallest_normal) : 0.0f;
    });
}

// Gives the first failed check only, in field order, or none when the parameters are usable.
std::optional<std::string_view> parameter_problem(const DeconvolutionParams& p) {
    if (!std::isfinite(p.psf_fwhm) || !(p.psf_fwhm >= 0.25f) || !(p.psf_fwhm <= 100.0f)) return messages::psf_fwhm;
    if (p.iterations < 1 || p.iterations > 50) return messages::iterations;
    if (!std::isfinite(p.amount) || !(p.amount >= 0.0f) || !(p.amount <= 1.0f)) return messages::amount;
    if (!std::isfinite(p.noise_fraction) || !(p.noise_fraction >= 0.0f) || !(p.noise_fraction <= 0.25f))
        return messages::noise_fraction;
    if (!std::isfinite(p.max_correction) || !(p.max_correction >= 1.0f) || !(p.max_correction <= 100.0f))
        return messages::max_correction;
    return std::nullopt;
}

}  // namespace

// An empty mask is how the channel routine learns that no sample is missing, so the planes must be
// allocated from the same samples and masked flag that are later restored.
ChannelPlanes allocate_channel_planes(std::span<const float> plane, bool masked) {
    const std::size_t n = plane.size();
    const auto new_plane = [n] { return platform::zeroed_large_vector<float>(n); };
    ChannelPlanes planes{new_plane(), new_plane(), new_plane(), new_plane(), new_plane(), new_plane(), {}, {}};
    const bool missing = masked && std::any_of(plane.begin(), plane.end(), [](float x) { return !std::isfinite(x); });
    if (missing) {
        planes.mask = new_plane();
        planes.weight = new_plane();
    }
    return planes;
}

// On success the restored channel is in planes.ratio. After an error that plane holds nothing
// usable.
std::expected<void, DeconvolutionError> richardson_lucy_channel(std::span<const float> plane,
                                                                const SeparableGaussian& gaussian,
                                                                const DeconvolutionParams& params, bool masked,
                                                                ChannelPlanes& planes, base::CancelPoll* cancel) {
    const auto found = sample_range(plane, masked);
    if (!found) return std::unexpected(found.error());
    std::vector<float>& result = planes.ratio;  // the ratio plane is free once the iterations end
    const float range = found->maximum - found->minimum;
    // A flat plane has nothing to sharpen and a zero amount would blend nothing in, so the input
    // is copied as it is, non-finite samples included.
    if (range <= epsilon_f32 || params.amount == 0.0f) {
        std::copy(plane.begin(), plane.end(), result.begin());
        return {};
    }
    const std::size_t n = plane.size();
    std::vector<float>& observed = planes.observed;
    std::vector<float>& estimate = planes.estimate;
    std::vector<float>& blurred = planes.blurred;
    std::vector<float>& ratio = planes.ratio;
    std::vector<float>& correction = planes.correction;
    std::vector<float>& scratch = planes.scratch;
    const bool use_mask = !planes.mask.empty();

    // The multiplicative update needs non-negative data: a minimum of -0.2 gives a shift of 0.2,
    // while a positive minimum gives none.
    const float shift = std::max(-found->minimum, 0.0f);
    for_each_index(n, [&](std::size_t i) {
        const float shifted = plane[i] + shift;
        // Missing samples become 0, so they add nothing to the blur or the flux.
        observed[i] = std::isfinite(plane[i]) && shifted > 0.0f ? shifted : 0.0f;
    });
    const double flux_in = sum_in_index_order(observed);
    // Bounds the divisor of the ratio, which could otherwise be zero in dark areas.
    const float floor = std::max(1e-7f * range, smallest_normal);
    const float noise = range * params.noise_fraction;
    // With max_correction 4 each ratio stays within 0.25 to 4.
    const float lower = 1.0f / params.max_correction;
    std::copy(observed.begin(), observed.end(), estimate.begin());
    if (use_mask) {
        for_each_index(n, [&](std::size_t i) { planes.mask[i] = std::isfinite(plane[i]) ? 1.0f : 0.0f; });
        // The mask stays fixed during the iterations, so its blur is needed only once.
        convolve_separable(gaussian, planes.mask, planes.weight, scratch);
    }

    for (std::size_t iteration = 0; iteration < params.iterations; ++iteration) {
        // Polled once per iteration, so a stop takes effect after the iteration under way.
        if (cancel != nullptr && cancel->should_stop()) return std::unexpected(cancelled());
        convolve_separable(gaussian, estimate, blurred, scratch);
        if (use_mask) normalize_under_mask(blurred, planes.mask, planes.weight);
        for_each_index(n, [&](std::size_t i) {
            const float clamped =
                std::min(std::max(observed[i] / std::max(blurred[i], floor), lower), params.max_correction);
            ratio[i] = use_mask && planes.mask[i] == 0.0f ? 0.0f : clamped;
        });
        // The algorithm calls for the mirrored kernel here; a Gaussian is symmetric, so the same
        // convolution serves.
        convolve_separable(gaussian, ratio, correction, scratch);
        if (use_mask) normalize_under_mask(correction, planes.mask, planes.weight);
        for_each_index(n, [&](std::size_t i) {
            // Skipping leaves the estimate at the 0 copied from observed, so missing samples stay
            // out of later blurs.
            if (use_mask && planes.mask[i] == 0.0f) return;
            const float difference = std::fabs(observed[i] - blurred[i]);
            // Differences small against the noise are mostly ignored: with noise 0.01, a
            // difference of 0.01 gives 0.5 and 0.09 gives 0.9. Zero noise takes the full step,
            // which also avoids 0/0.
            const float damping = noise > 0.0f ? difference / (noise + difference) : 1.0f;
            const float product = correction[i] * estimate[i];
            // The comparison is false for NaN too, which therefore becomes 0.
            const float updated = product > 0.0f ? product : 0.0f;
            // Moves the estimate by the damping fraction: from 2 towards 3 at 0.5 gives 2.5.
            estimate[i] = std::fma(damping, updated - estimate[i], estimate[i]);
        });
    }

    const double flux_estimate = sum_in_index_order(estimate);
    // Restores the total of the shifted input; an estimate with almost no flux is left unscaled.
    const float scale = flux_estimate > floor ? static_cast<float>(flux_in / flux_estimate) : 1.0f;
    for_each_index(n, [&](std::size_t i) {
        const float x = plane[i];
        if (!std::isfinite(x)) {
            result[i] = x;
            return;
        }
        // Scaling comes before the shift is removed because both flux sums were taken on shifted
        // values.
        const float restored = std::fma(estimate[i], scale, -shift);
        result[i] = std::fma(params.amount, restored - x, x);
    });
    return {};
}

std::expected<std::vector<float>, DeconvolutionError> deconvolve_core(std::span<const float> samples,
                                                                      std::size_t width, std::size_t height,
                                                                      std::size_t channels,
                                                                      const DeconvolutionParams& params, bool masked,
                                                                      base::CancelPoll* cancel) {
    if (auto problem = parameter_problem(params)) return std::unexpected(invalid_request(*problem));
    if (width == 0 || height == 0 || (channels != 1 && channels != 3))
        return std::unexpected(invalid_request(messages::dimensions));
    // Checking the full product also covers the smaller width * height and the interleaved indices
    // used below.
    const std::optional<std::size_t> expected = base::checked_mul(width, height, channels);
    if (!expected) return std::unexpected(invalid_request(messages::dimensions_overflow));
    if (samples.size() != *expected) return std::unexpected(sample_count_mismatch(samples.size(), *expected));

    const SeparableGaussian gaussian = build_separable_gaussian(params.psf_fwhm, width, height);
    if (channels == 1) {
        ChannelPlanes planes = allocate_channel_planes(samples, masked);
        auto restored = richardson_lucy_channel(samples, gaussian, params, masked, planes, cancel);
        if (!restored) return std::unexpected(std::move(restored).error());
        return std::move(planes.ratio);
    }

    // Three channels: each copied out, all planes allocated, then restored concurrently.
    const std::size_t pixels = width * height;
    std::array<std::vector<float>, 3> channel_samples;
    std::array<ChannelPlanes, 3> planes;
    for (std::size_t c = 0; c < 3; ++c) {
        channel_samples[c] = platform::zeroed_large_vector<float>(pixels);
        for (std::size_t p = 0; p < pixels; ++p) channel_samples[c][p] = samples[3 * p + c];
        // Masks are decided per channel: a NaN in the first channel alone leaves the other two
        // without one.
        planes[c] = allocate_channel_planes(channel_samples[c], masked);
    }
    auto output = platform::zeroed_large_vector<float>(samples.size());
    using Outcomes = std::array<std::expected<void, DeconvolutionError>, 3>;
    const auto restore_channels = [&](base::CancelPoll* channel_cancel) {
        Outcomes outcomes;
        // Each channel has its own planes and outcome slot, so the tasks share only read-only data
        // and the cancel poll.
        platform::parallel_for(3, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c)
                outcomes[c] =
                    richardson_lucy_channel(channel_samples[c], gaussian, params, masked, planes[c], channel_cancel);
        });
        return outcomes;
    };
    // The calling thread may be left waiting while other threads restore channels.
    const Outcomes outcomes =
        cancel == nullptr
            ? restore_channels(nullptr)
            : base::run_polled_by_caller(*cancel, [&](base::CancelPoll& flag) { return restore_channels(&flag); });
    // When several channels fail, the error of the lowest-numbered one is returned.
    for (const auto& outcome : outcomes)
        if (!outcome) return std::unexpected(outcome.error());
    // Interleaves the channels again: channel 1 of pixel 2 goes to index 7.
    for_each_index(pixels, [&](std::size_t p) {
        for (std::size_t c = 0; c < 3; ++c) output[3 * p + c] = planes[c].ratio[p];
    });
    return output;
}

}  // namespace vantu::deconvolution
