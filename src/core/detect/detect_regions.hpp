#pragma once

// Region growing and acceptance, shared by the float and the 8-bit driver. Included only by
// the drivers.

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/detect/detect.hpp"

namespace vantu::core {

// Intensity-weighted moments of one region in 64-bit floats; a pixel's own integer column and
// row are the coordinates of its centre.
struct RegionMoments {
    double s = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    std::uint32_t count = 0;
    float peak = 0.0f;

    void add(std::uint32_t column, std::uint32_t row, float weight) {
        const double v = weight;
        const double x = column;
        const double y = row;
        ++count;
        s += v;
        sx += v * x;
        sy += v * y;
        sxx += (x * x) * v;
        syy += (y * y) * v;
        sxy += (y * x) * v;
        if (weight > peak) peak = weight;
    }
};

// The star a completed region makes, or nothing when it fails the area, flux, border or
// shape test (in that order).
std::optional<Star> accept_region(const RegionMoments& region, std::uint32_t width,
                                  std::uint32_t height, const DetectOptions& options);

// Brightest first, then the first max_stars.
void keep_brightest(StarList& stars, std::uint64_t max_stars);

// One bit per pixel, set where the signal is positive, in rows of whole 64-bit words: filled
// a row at a time in the parallel stage (rows share no word), then read by the sequential
// raster scan, which clears a pixel's bit as it joins a region. 3 MB for 24 MP, where a
// signal plane took 96 MB of fresh pages; the signal itself is recomputed for the few pixels
// that join regions.
class SignalBits {
public:
    SignalBits(std::uint32_t width, std::uint32_t height)
        : per_row_((std::size_t(width) + 63) / 64), words_(per_row_ * height) {}

    // Sets the bits of row y from a row of signal: positive values (never NaN here).
    template <class Sample>
    void mark_row(std::uint32_t y, std::span<const Sample> row) {
        std::uint64_t* words = words_.data() + std::size_t(y) * per_row_;
        for (std::size_t w = 0, begin = 0; w < per_row_; ++w, begin += 64)
            words[w] = positive_bits(row.data() + begin, std::min<std::size_t>(64, row.size() - begin));
    }

    std::uint64_t word(std::uint32_t y, std::size_t w) const { return words_[std::size_t(y) * per_row_ + w]; }
    std::size_t per_row() const { return per_row_; }
    // Clears the bit of (x, y) and says whether it was set.
    bool take(std::uint32_t x, std::uint32_t y) {
        std::uint64_t& word = words_[std::size_t(y) * per_row_ + x / 64];
        const std::uint64_t bit = std::uint64_t{1} << (x % 64);
        const bool set = (word & bit) != 0;
        word &= ~bit;
        return set;
    }

private:
    // Bit i for values[i] > 0, i < count <= 64: SSE2 compares and masks, then the rest.
    static std::uint64_t positive_bits(const float* values, std::size_t count) {
        std::uint64_t bits = 0;
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            bits |= std::uint64_t(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(values + i), _mm_setzero_ps()))) << i;
        for (; i < count; ++i) bits |= std::uint64_t(values[i] > 0.0f) << i;
        return bits;
    }
    static std::uint64_t positive_bits(const std::uint8_t* values, std::size_t count) {
        std::uint64_t bits = 0;
        std::size_t i = 0;
        for (; i + 16 <= count; i += 16) {
            const __m128i zero = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)),
                                                _mm_setzero_si128());
            bits |= std::uint64_t(~_mm_movemask_epi8(zero) & 0xffff) << i;
        }
        for (; i < count; ++i) bits |= std::uint64_t(values[i] != 0) << i;
        return bits;
    }

    std::size_t per_row_;
    std::vector<std::uint64_t> words_;
};

// A pixel waiting on the region stack, with the signal it had when it joined.
template <class Sample>
struct RegionMember {
    std::uint32_t x;
    std::uint32_t y;
    Sample value;
};

// Grows the 8-connected region of positive signal around a seed pixel, depth first on an
// explicit stack (so a region as large as the image is fine). A pixel's bit is cleared as it
// joins, which marks it visited; signal_at(x, y) gives its signal then.
template <class Sample, class SignalAt, class WeightOf>
RegionMoments grow_region(SignalBits& bits, std::uint32_t width, std::uint32_t height, std::uint32_t seed_x,
                          std::uint32_t seed_y, SignalAt signal_at, WeightOf weight_of,
                          std::vector<RegionMember<Sample>>& stack) {
    bits.take(seed_x, seed_y);
    stack.push_back({seed_x, seed_y, signal_at(seed_x, seed_y)});
    RegionMoments region;
    while (!stack.empty()) {
        const RegionMember<Sample> p = stack.back();
        stack.pop_back();
        region.add(p.x, p.y, weight_of(p.value));
        const std::uint32_t x_first = p.x > 0 ? p.x - 1 : 0;
        const std::uint32_t x_last = p.x + 1 < width ? p.x + 1 : p.x;
        const std::uint32_t y_first = p.y > 0 ? p.y - 1 : 0;
        const std::uint32_t y_last = p.y + 1 < height ? p.y + 1 : p.y;
        for (std::uint32_t y = y_first; y <= y_last; ++y)
            for (std::uint32_t x = x_first; x <= x_last; ++x)
                if (bits.take(x, y)) stack.push_back({x, y, signal_at(x, y)});
    }
    return region;
}

// Rows below the scan whose positive pixels are prefetched: a region reaches that far down from
// its seed row in time to find its samples in cache.
inline constexpr std::uint32_t region_prefetch_rows = 12;

// Seeds regions in raster order at every pixel of positive signal not yet taken, weighs each
// pixel with weight_of(signal_at(x, y)) and returns the accepted stars brightest first; stars
// of equal flux stay in the raster order of their seeds. Consumes the bits. The scan calls
// prefetch(x, y) ahead of itself for the pixels whose bits are set, so that signal_at, which
// reads the image at random, mostly finds them in cache.
template <class Sample, class SignalAt, class WeightOf, class Prefetch>
StarList find_stars_in_signal(SignalBits& bits, std::uint32_t width, std::uint32_t height,
                              const DetectOptions& options, SignalAt signal_at, WeightOf weight_of,
                              Prefetch prefetch) {
    std::vector<RegionMember<Sample>> stack;
    StarList stars;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (const std::uint32_t ahead = y + region_prefetch_rows; ahead < height)
            for (std::size_t w = 0; w < bits.per_row(); ++w)
                for (std::uint64_t word = bits.word(ahead, w); word != 0; word &= word - 1)
                    prefetch(std::uint32_t(w * 64 + std::size_t(std::countr_zero(word))), ahead);
        for (std::size_t w = 0; w < bits.per_row(); ++w)
            // A region clears only bits, so the lowest bit left is the next seed in raster order.
            for (std::uint64_t word; (word = bits.word(y, w)) != 0;) {
                const auto x = std::uint32_t(w * 64 + std::size_t(std::countr_zero(word)));
                const RegionMoments region =
                    grow_region<Sample>(bits, width, height, x, y, signal_at, weight_of, stack);
                if (const auto star = accept_region(region, width, height, options)) stars.push_back(*star);
            }
    }
    keep_brightest(stars, options.max_stars);
    return stars;
}

}  // namespace vantu::core
