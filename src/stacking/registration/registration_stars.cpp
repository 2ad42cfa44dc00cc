#include "stacking/registration/registration_stars.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "base/buffer.hpp"
#include "core/detect/detect.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t rows_grain = 1 << 14;

constexpr float largest = std::numeric_limits<float>::max();
constexpr float infinity = std::numeric_limits<float>::infinity();

bool finite(float v) { return std::fabs(v) <= largest; }

// All ones in the lanes whose value is finite (a NaN compares false).
__m128 finite_lanes(__m128 v) {
    const __m128 magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmple_ps(magnitude, _mm_set1_ps(largest));
}

__m128 select(__m128 mask, __m128 chosen, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, chosen), _mm_andnot_ps(mask, otherwise));
}

float lowest_lane(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::min({lanes[0], lanes[1], lanes[2], lanes[3]});
}

float highest_lane(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::max({lanes[0], lanes[1], lanes[2], lanes[3]});
}

// Minimum and maximum of the finite values, four lanes at a time; the extremes of floats
// are exact, so widening them at the end changes nothing.
struct Extremes {
    float minimum = infinity;
    float maximum = -infinity;

    void include(std::span<const float> values) {
        __m128 low = _mm_set1_ps(minimum), high = _mm_set1_ps(maximum);
        std::size_t i = 0;
        for (; i + 4 <= values.size(); i += 4) {
            const __m128 v = _mm_loadu_ps(values.data() + i);
            const __m128 usable = finite_lanes(v);
            low = _mm_min_ps(low, select(usable, v, _mm_set1_ps(infinity)));
            high = _mm_max_ps(high, select(usable, v, _mm_set1_ps(-infinity)));
        }
        float low_rest = lowest_lane(low), high_rest = highest_lane(high);
        for (; i < values.size(); ++i) {
            if (!finite(values[i])) continue;
            low_rest = std::min(low_rest, values[i]);
            high_rest = std::max(high_rest, values[i]);
        }
        merge(low_rest, high_rest);
    }
    void merge(float low, float high) {
        minimum = std::min(minimum, low);
        maximum = std::max(maximum, high);
    }
};

// (v - minimum) / range in double precision, rounded to float, 0 where v is not finite.
void rescale(const float* source, float* target, std::size_t count, double minimum, double range) {
    const __m128d low = _mm_set1_pd(minimum), span = _mm_set1_pd(range);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(source + i);
        const __m128d first = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(v), low), span);
        const __m128d second = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), low), span);
        const __m128 scaled = _mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second));
        _mm_storeu_ps(target + i, _mm_and_ps(finite_lanes(v), scaled));
    }
    for (; i < count; ++i) target[i] = finite(source[i]) ? float((double(source[i]) - minimum) / range) : 0.0f;
}

// Rec. 709 luminance, the weights being the floats nearest the decimals.
float luminance(const float* rgb) { return std::fma(rgb[0], 0.2126f, std::fma(rgb[1], 0.7152f, rgb[2] * 0.0722f)); }

// Writes the plane, one value per pixel, rescaled to [0, 1] over its finite values,
// non-finite values and a flat plane giving 0. A mono image is read twice and never copied as
// it is; a colour one is reduced to luminance in the first pass. Minimum and maximum combine
// in any order alike. Every value is written before it is read, so the plane needs no clearing.
void write_unit_range_plane(const StackImage& image, std::span<float> plane) {
    const std::size_t pixels = plane.size();
    const bool mono = image.channels() == 1;
    const float* samples = image.samples().data();
    Extremes all;
    std::mutex merge;
    platform::parallel_for(pixels, rows_grain, [&](std::size_t begin, std::size_t end) {
        if (!mono)
            for (std::size_t i = begin; i < end; ++i) plane[i] = luminance(samples + 3 * i);
        Extremes part;
        part.include({(mono ? samples : plane.data()) + begin, end - begin});
        const std::lock_guard lock(merge);
        all.merge(part.minimum, part.maximum);
    });
    const double minimum = all.minimum, range = double(all.maximum) - minimum;
    const float* source = mono ? samples : plane.data();
    if (!std::isfinite(all.minimum) || !(all.minimum < all.maximum)) {
        std::fill(plane.begin(), plane.end(), 0.0f);
        return;
    }
    platform::parallel_for(pixels, rows_grain, [&](std::size_t begin, std::size_t end) {
        rescale(source + begin, plane.data() + begin, end - begin, minimum, range);
    });
}

}  // namespace

core::StarList detect_registration_stars(const StackImage& image, float detection_sigma, std::uint64_t maximum_count,
                                         std::span<float> scratch) {
    const std::size_t pixels = image.width() * image.height();
    // Without scratch, on huge pages: a fresh plane faults a few dozen times, not once per 4 KiB.
    std::optional<base::Buffer<float>> owned;
    if (scratch.size() < pixels) {
        owned = base::Buffer<float>::allocate(pixels);
        if (!owned) throw std::bad_alloc();
        scratch = owned->span();
    }
    const std::span<float> plane = scratch.first(pixels);
    write_unit_range_plane(image, plane);
    const std::span<const float> values = plane;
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
