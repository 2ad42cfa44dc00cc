#pragma once

// Damped Richardson-Lucy restoration with a Gaussian PSF: the correction ratio is clamped,
// each update is damped where the estimate already explains the observation to within the
// noise, the flux is rescaled to the observation's and the result is blended with the input.
// Masked, non-finite samples are missing data that the restoration works around and returns
// unchanged.

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "deconvolution/deconvolution_error.hpp"
#include "deconvolution/gaussian_psf.hpp"

namespace vantu::deconvolution {

struct DeconvolutionParams {
    std::size_t iterations;
    float psf_fwhm;
    float amount;
    float noise_fraction;
    float max_correction;
};

// The planes of one channel, allocated before its first iteration and reused by all of them.
struct ChannelPlanes {
    std::vector<float> observed, estimate, blurred, ratio, correction, scratch;  // ratio ends as the result
    std::vector<float> mask, weight;  // empty unless samples are missing
};

// Allocates every plane the channel will need (the mask pair only when masked and missing).
ChannelPlanes allocate_channel_planes(std::span<const float> plane, bool masked);

// Restores one channel into planes.ratio; fails on the channel's finiteness checks, or as
// cancelled when `cancel` (asked before each iteration) says stop.
std::expected<void, DeconvolutionError> richardson_lucy_channel(std::span<const float> plane,
                                                                const SeparableGaussian& gaussian,
                                                                const DeconvolutionParams& params, bool masked,
                                                                ChannelPlanes& planes, base::CancelPoll* cancel);

// Pixel-interleaved samples of one or three channels in, a new sequence of the same layout out.
// `cancel` (none: never stopped) is asked on the calling thread only: while three channels are
// restored side by side on the pool, it is asked there every 50 ms and the channels see its
// answer before each iteration.
std::expected<std::vector<float>, DeconvolutionError> deconvolve_core(std::span<const float> samples,
                                                                      std::size_t width, std::size_t height,
                                                                      std::size_t channels,
                                                                      const DeconvolutionParams& params, bool masked,
                                                                      base::CancelPoll* cancel);

inline std::expected<std::vector<float>, DeconvolutionError> deconvolve_unmasked(
    std::span<const float> samples, std::size_t width, std::size_t height, std::size_t channels,
    const DeconvolutionParams& params, base::CancelPoll* cancel = nullptr) {
    return deconvolve_core(samples, width, height, channels, params, false, cancel);
}

inline std::expected<std::vector<float>, DeconvolutionError> deconvolve_masked(
    std::span<const float> samples, std::size_t width, std::size_t height, std::size_t channels,
    const DeconvolutionParams& params, base::CancelPoll* cancel = nullptr) {
    return deconvolve_core(samples, width, height, channels, params, true, cancel);
}

}  // namespace vantu::deconvolution
