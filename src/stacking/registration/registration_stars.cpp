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
#include "platform/threads/thread_pool.hpp"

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

    // The unmasked pass is a third of the work; it decides alone unless it met an infinity or
    // ends on a zero, whose sign depends on which lane kept it.
    void include(std::span<const float> values) {
        const Extremes seen = unmasked(values);
        if (std::isinf(seen.minimum) || std::isinf(seen.maximum) || seen.minimum == 0 || seen.maximum == 0)
            include_finite(values);
        else
            merge(seen.minimum, seen.maximum);
    }
    void merge(float low, float high) {
        minimum = std::min(minimum, low);
        maximum = std::max(maximum, high);
    }

private:
    // MINPS and MAXPS return their second operand when either is NaN, so NaN drops out;
    // infinities are kept.
    static Extremes unmasked(std::span<const float> values) {
        constexpr std::size_t lanes = 4, chains = 4;
        __m128 low[chains], high[chains];  // not std::array: it would drop __m128's alignment attribute
        for (std::size_t c = 0; c < chains; ++c) {
            low[c] = _mm_set1_ps(infinity);
            high[c] = _mm_set1_ps(-infinity);
        }
        std::size_t i = 0;
        for (; i + lanes * chains <= values.size(); i += lanes * chains)
            for (std::size_t c = 0; c < chains; ++c) {
                const __m128 v = _mm_loadu_ps(values.data() + i + lanes * c);
                low[c] = _mm_min_ps(v, low[c]);
                high[c] = _mm_max_ps(v, high[c]);
            }
        Extremes seen{lowest_lane(_mm_min_ps(_mm_min_ps(low[0], low[1]), _mm_min_ps(low[2], low[3]))),
                      highest_lane(_mm_max_ps(_mm_max_ps(high[0], high[1]), _mm_max_ps(high[2], high[3])))};
        for (; i < values.size(); ++i) {
            if (values[i] < seen.minimum) seen.minimum = values[i];
            if (values[i] > seen.maximum) seen.maximum = values[i];
        }
        return seen;
    }
    void include_finite(std::span<const float> values) {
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
};

// Rec. 709 luminance, the weights being the floats nearest the decimals.
float luminance(const float* rgb) { return std::fma(rgb[0], 0.2126f, std::fma(rgb[1], 0.7152f, rgb[2] * 0.0722f)); }

// Minimum and maximum of the finite values of the luminance: the samples of a mono image, read
// in place; a colour one is first reduced to luminance in `plane`. Minimum and maximum combine
// in any order alike.
Extremes luminance_extremes(const StackImage& image, std::span<float> plane) {
    const bool mono = image.channels() == 1;
    const float* samples = image.samples().data();
    Extremes all;
    std::mutex merge;
    platform::parallel_for(image.width() * image.height(), rows_grain, [&](std::size_t begin, std::size_t end) {
        if (!mono)
            for (std::size_t i = begin; i < end; ++i) plane[i] = luminance(samples + 3 * i);
        Extremes part;
        part.include({(mono ? samples : plane.data()) + begin, end - begin});
        const std::lock_guard lock(merge);
        all.merge(part.minimum, part.maximum);
    });
    return all;
}

}  // namespace

core::StarList detect_registration_stars(const StackImage& image, float detection_sigma, std::uint64_t maximum_count,
                                         std::span<float> scratch) {
    const std::size_t pixels = image.width() * image.height();
    // Only a colour image needs a plane; without scratch it goes on huge pages, so a fresh
    // plane faults a few dozen times, not once per 4 KiB.
    std::optional<base::Buffer<float>> owned;
    if (image.channels() != 1 && scratch.size() < pixels) {
        owned = base::Buffer<float>::allocate(pixels);
        if (!owned) throw std::bad_alloc();
        scratch = owned->span();
    }
    const std::span<float> plane = image.channels() == 1 ? std::span<float>() : scratch.first(pixels);
    const Extremes extremes = luminance_extremes(image, plane);
    // A plane with no finite extent rescales to zeros, which hold no signal.
    if (!std::isfinite(extremes.minimum) || !(extremes.minimum < extremes.maximum)) return {};
    const double minimum = extremes.minimum;
    const core::UnitRange scale{minimum, double(extremes.maximum) - minimum};
    const std::span<const float> values = image.channels() == 1 ? image.samples().first(pixels) : plane;
    core::DetectOptions options;
    options.max_stars = maximum_count;
    options.tile_size = 64;
    options.sigma = detection_sigma;
    options.min_area = 3;
    options.max_area = 20000;
    options.max_elongation = 2.5f;
    options.ignore_border = 0;
    return core::detect_stars_checked(values, image.width(), image.height(), scale, options);
}

}  // namespace vantu::stacking
