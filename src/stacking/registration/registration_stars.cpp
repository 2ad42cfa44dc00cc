#include "stacking/registration/registration_stars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include "core/detect/detect.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t rows_grain = 1 << 14;

struct Extremes {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();

    void include(float v) {
        if (!std::isfinite(v)) return;
        minimum = std::min(minimum, double(v));
        maximum = std::max(maximum, double(v));
    }
};

// Rec. 709 luminance, the weights being the floats nearest the decimals.
float luminance(const float* rgb) { return std::fma(rgb[0], 0.2126f, std::fma(rgb[1], 0.7152f, rgb[2] * 0.0722f)); }

// The plane rescaled to [0, 1] over its finite values, non-finite values and a flat plane
// giving 0. A mono image is read twice and never copied as it is; a colour one is reduced to
// luminance in the first pass. Minimum and maximum combine in any order alike.
std::unique_ptr<float[]> unit_range_plane(const StackImage& image) {
    const std::size_t pixels = image.width() * image.height();
    const bool mono = image.channels() == 1;
    const float* samples = image.samples().data();
    // Every value is written before it is read, so the plane is not cleared first.
    std::unique_ptr<float[]> plane(new float[pixels]);
    Extremes all;
    std::mutex merge;
    platform::parallel_for(pixels, rows_grain, [&](std::size_t begin, std::size_t end) {
        Extremes part;
        if (mono) {
            for (std::size_t i = begin; i < end; ++i) part.include(samples[i]);
        } else {
            for (std::size_t i = begin; i < end; ++i) part.include(plane[i] = luminance(samples + 3 * i));
        }
        const std::lock_guard lock(merge);
        all.minimum = std::min(all.minimum, part.minimum);
        all.maximum = std::max(all.maximum, part.maximum);
    });
    const bool flat = !std::isfinite(all.minimum) || !(all.minimum < all.maximum);
    const double range = all.maximum - all.minimum;
    const float* source = mono ? samples : plane.get();
    platform::parallel_for(pixels, rows_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float v = source[i];
            plane[i] = flat || !std::isfinite(v) ? 0.0f : float((double(v) - all.minimum) / range);
        }
    });
    return plane;
}

}  // namespace

core::StarList detect_registration_stars(const StackImage& image, float detection_sigma,
                                         std::uint64_t maximum_count) {
    const std::unique_ptr<float[]> plane = unit_range_plane(image);
    const std::span<const float> values(plane.get(), image.width() * image.height());
    core::DetectOptions options;
    options.max_stars = maximum_count;
    options.tile_size = 64;
    options.sigma = detection_sigma;
    options.min_area = 3;
    options.max_area = 20000;
    options.max_elongation = 2.5f;
    options.ignore_border = 0;
    return core::detect_stars_checked(values, image.width(), image.height(), options);
}

}  // namespace vantu::stacking
