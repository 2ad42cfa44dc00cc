#include "stacking/registration/registration_stars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/detect/detect.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t rows_grain = 1 << 14;

// One value per pixel: the sample of a mono image, Rec. 709 luminance of a colour one.
std::vector<float> luminance_plane(const StackImage& image) {
    const std::size_t pixels = image.width() * image.height();
    const std::span<const float> samples = image.samples();
    if (image.channels() == 1) return {samples.begin(), samples.end()};
    std::vector<float> plane(pixels);
    platform::parallel_for(pixels, rows_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float* rgb = samples.data() + 3 * i;
            plane[i] = std::fma(rgb[0], 0.2126f, std::fma(rgb[1], 0.7152f, rgb[2] * 0.0722f));
        }
    });
    return plane;
}

struct Extremes {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
};

// Minimum and maximum of the finite values; min and max combine in any order alike.
Extremes finite_extremes(std::span<const float> plane) {
    Extremes all;
    std::mutex merge;
    platform::parallel_for(plane.size(), rows_grain, [&](std::size_t begin, std::size_t end) {
        Extremes part;
        for (std::size_t i = begin; i < end; ++i) {
            const float v = plane[i];
            if (!std::isfinite(v)) continue;
            part.minimum = std::min(part.minimum, double(v));
            part.maximum = std::max(part.maximum, double(v));
        }
        const std::lock_guard lock(merge);
        all.minimum = std::min(all.minimum, part.minimum);
        all.maximum = std::max(all.maximum, part.maximum);
    });
    return all;
}

void rescale_to_unit_range(std::span<float> plane) {
    const Extremes extremes = finite_extremes(plane);
    const bool flat = !std::isfinite(extremes.minimum) || !(extremes.minimum < extremes.maximum);
    const double range = extremes.maximum - extremes.minimum;
    platform::parallel_for(plane.size(), rows_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float v = plane[i];
            plane[i] = flat || !std::isfinite(v) ? 0.0f : float((double(v) - extremes.minimum) / range);
        }
    });
}

}  // namespace

core::StarList detect_registration_stars(const StackImage& image, float detection_sigma,
                                         std::uint64_t maximum_count) {
    std::vector<float> plane = luminance_plane(image);
    rescale_to_unit_range(plane);
    core::DetectOptions options;
    options.max_stars = maximum_count;
    options.tile_size = 64;
    options.sigma = detection_sigma;
    options.min_area = 3;
    options.max_area = 20000;
    options.max_elongation = 2.5f;
    options.ignore_border = 0;
    return core::detect_stars_checked(plane, image.width(), image.height(), options);
}

}  // namespace vantu::stacking
