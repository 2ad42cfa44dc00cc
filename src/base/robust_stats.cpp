#include "base/robust_stats.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/total_order.hpp"

namespace vantu::base {
namespace {

template <class Float>
using KeyOf = decltype(total_order_key(Float{}));

template <class Float>
Float from_total_order_key(KeyOf<Float> key) {
    using Key = KeyOf<Float>;
    constexpr Key sign = Key{1} << (8 * sizeof(Key) - 1);
    return std::bit_cast<Float>((key & sign) ? Key(key & ~sign) : Key(~key));
}

template <class Key>
struct AdjacentRanks {
    Key below;  // key of rank k - 1 (meaningless for k = 0)
    Key at;     // key of rank k
};

// Maps keys onto histogram bins of width 2^shift from `lowest`; keys outside the covered
// range fall into the first or the last bin. Branch-free, so the loops over it vectorise.
template <class Key>
struct KeyBins {
    Key lowest;
    int shift;
    Key last;

    static constexpr int max_bits = 11;

    static KeyBins covering(Key lowest, Key highest) {
        const int range_bits = int(std::bit_width(Key(highest - lowest)));
        const int shift = range_bits > max_bits ? range_bits - max_bits : 0;
        return {lowest, shift, Key((highest - lowest) >> shift)};
    }

    Key of(Key key) const {
        const Key offset = Key(key - lowest) & Key(-Key(key >= lowest));
        return std::min(Key(offset >> shift), last);
    }
};

// Radix selection on total-order keys: histogram the candidates, keep only the bin holding
// rank k, repeat until the candidates are few or all equal. The first round takes its range
// from a small sorted sample's middle, so for the usual bell-shaped data one round leaves a
// handful of candidates; later rounds span the candidates' exact range, which narrows by
// about 2^11 per round. Reorders `keys`.
template <class Key>
AdjacentRanks<Key> select_adjacent_ranks(std::span<Key> keys, std::span<std::uint16_t> bin_of,
                                         std::size_t k) {
    constexpr std::size_t small_set = 32;
    constexpr std::size_t sample_size = 32;
    static_assert(KeyBins<Key>::max_bits <= 16);

    std::size_t n = keys.size();
    // Largest key of those already dropped below the candidates; when k falls to 0 it is the
    // key of rank k - 1.
    Key below_candidates = 0;
    bool first_round = true;
    while (true) {
        std::array<Key, small_set> few;
        if (n <= small_set) {
            std::copy_n(keys.begin(), n, few.begin());
            std::sort(few.begin(), few.begin() + n);
            return {k > 0 ? few[k - 1] : below_candidates, few[k]};
        }
        KeyBins<Key> bins;
        if (first_round) {
            // The sample's middle half, widened by its own width on both sides.
            for (std::size_t i = 0; i < sample_size; ++i) few[i] = keys[i * n / sample_size];
            std::sort(few.begin(), few.begin() + sample_size);
            const Key low = few[sample_size / 4];
            const Key high = few[sample_size - 1 - sample_size / 4];
            const Key width = high - low;
            bins = KeyBins<Key>::covering(low >= width ? Key(low - width) : Key(0),
                                          Key(high + width) >= high ? Key(high + width) : Key(~Key(0)));
            first_round = false;
        } else {
            const auto [lowest, highest] = std::minmax_element(keys.begin(), keys.begin() + n);
            if (*lowest == *highest) return {k > 0 ? *lowest : below_candidates, *lowest};
            bins = KeyBins<Key>::covering(*lowest, *highest);
        }

        for (std::size_t i = 0; i < n; ++i) bin_of[i] = std::uint16_t(bins.of(keys[i]));
        std::array<std::size_t, std::size_t{1} << KeyBins<Key>::max_bits> counts;
        std::fill_n(counts.begin(), std::size_t(bins.last) + 1, std::size_t{0});
        for (std::size_t i = 0; i < n; ++i) ++counts[bin_of[i]];

        std::size_t before = 0;
        std::uint16_t bin = 0;
        while (before + counts[bin] <= k) before += counts[bin++];

        // The largest key below the bin lies in the nearest non-empty bin below it.
        std::uint16_t nearest_below = bin;
        if (before > 0)
            while (counts[--nearest_below] == 0) {
            }
        Key below_bin = 0;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Usually few keys fall in either bin, so these branches predict well.
            if (bin_of[i] == bin)
                keys[kept++] = keys[i];
            else if (bin_of[i] == nearest_below)
                below_bin = std::max(below_bin, keys[i]);
        }
        if (before > 0) below_candidates = below_bin;
        k -= before;
        n = kept;
    }
}

enum class EvenCount { mean_of_middles, upper_middle };

// The median of the values whose keys `keys` holds (reordering it).
template <class Float>
Float median_of_keys(std::vector<KeyOf<Float>>& keys, EvenCount even = EvenCount::mean_of_middles) {
    if (keys.empty()) return Float(0);
    std::vector<std::uint16_t> bin_of(keys.size());
    const std::size_t half = keys.size() / 2;
    const auto ranks = select_adjacent_ranks(std::span(keys), std::span(bin_of), half);
    const Float upper = from_total_order_key<Float>(ranks.at);
    if (keys.size() % 2 == 1 || even == EvenCount::upper_middle) return upper;
    return (from_total_order_key<Float>(ranks.below) + upper) * Float(0.5);
}

template <class Float>
Float median_of(std::span<const Float> values, EvenCount even = EvenCount::mean_of_middles) {
    std::vector<KeyOf<Float>> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = total_order_key(values[i]);
    return median_of_keys<Float>(keys, even);
}

template <class Float>
Float median_absolute_deviation_of(std::span<const Float> values, Float center) {
    std::vector<KeyOf<Float>> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = total_order_key(std::fabs(values[i] - center));
    return median_of_keys<Float>(keys);
}

}  // namespace

float median(std::span<const float> values) { return median_of(values); }
double median(std::span<const double> values) { return median_of(values); }

float upper_middle_median(std::span<const float> values) { return median_of(values, EvenCount::upper_middle); }
double upper_middle_median(std::span<const double> values) { return median_of(values, EvenCount::upper_middle); }

float median_absolute_deviation(std::span<const float> values, float center) {
    return median_absolute_deviation_of(values, center);
}
double median_absolute_deviation(std::span<const double> values, double center) {
    return median_absolute_deviation_of(values, center);
}

std::optional<double> median_f64(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    return median(values);
}

std::optional<double> mad_sigma_f64(std::span<const double> values, double centre) {
    if (values.empty()) return std::nullopt;
    return median_absolute_deviation(values, centre) * 1.4826;
}

std::optional<float> median_f32_in_place(std::span<float> values) {
    if (values.empty()) return std::nullopt;
    return median(std::span<const float>(values));
}

}  // namespace vantu::base
