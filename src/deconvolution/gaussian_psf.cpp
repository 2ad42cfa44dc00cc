/*
 * Turns a FWHM into normalized Gaussian taps and precomputes, for both image axes, which sample
 * each tap reads. The kernel comes first, since its radius and tap count size both index tables.
 */
#include "deconvolution/gaussian_psf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imgproc/border_mode.hpp"

namespace vantu::deconvolution {

GaussianKernel build_gaussian_kernel(float psf_fwhm) {
    const float sigma = psf_fwhm * 0.4246609f;  // 1 / (2 sqrt(2 ln 2))
    // Three sigma are covered: FWHM 2 gives sigma 0.849, radius 3 and 7 taps.
    const auto radius = static_cast<std::size_t>(std::max(std::ceil(3.0f * sigma), 1.0f));
    std::vector<float> taps(2 * radius + 1);
    for (std::size_t k = 0; k < taps.size(); ++k) {
        // Both operands are made signed first, because an unsigned k - radius would wrap left of
        // the centre.
        const float t = static_cast<float>(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(radius)) / sigma;
        taps[k] = std::exp(t * t * -0.5f);
    }
    float sum = -0.0f;
    for (float tap : taps) sum += tap;
    // Taps that sum to 1 keep a flat plane at its level.
    for (float& tap : taps) tap /= sum;
    return GaussianKernel{radius, std::move(taps)};
}

BorderIndexTable build_border_index_table(std::size_t length, std::size_t tap_count, std::size_t radius) {
    BorderIndexTable table;
    table.reserve(length * tap_count);
    // With length 5 and radius 1, position -1 reads sample 1 and position 5 reads sample 3.
    for (std::size_t p = 0; p < length; ++p)
        for (std::size_t k = 0; k < tap_count; ++k)
            table.push_back(imgproc::border_index(static_cast<std::int64_t>(p + k) - static_cast<std::int64_t>(radius),
                                                  length, imgproc::BorderMode::reflect101));
    return table;
}

SeparableGaussian build_separable_gaussian(float psf_fwhm, std::size_t width, std::size_t height) {
    GaussianKernel kernel = build_gaussian_kernel(psf_fwhm);
    const std::size_t tap_count = kernel.taps.size();
    return SeparableGaussian{std::move(kernel.taps), build_border_index_table(width, tap_count, kernel.radius),
                             build_border_index_table(height, tap_count, kernel.radius), width, height};
}

}  // namespace vantu::deconvolution
