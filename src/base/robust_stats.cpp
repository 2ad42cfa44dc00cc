#include "base/robust_stats.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// Radix selection on total-order keys: histogram the keys of the candidates, keep only the
// bucket holding rank k, repeat until the bucket is small or uniform. Each round narrows the
// key range by about 2^11, so a handful of passes over shrinking sets replaces a sort.
template <class Float>
AdjacentRanks<KeyOf<Float>> select_adjacent_ranks(std::span<Float> values, std::size_t k) {
    using Key = KeyOf<Float>;
    constexpr std::size_t small_set = 32;
    constexpr int max_histogram_bits = 11;

    Float* data = values.data();
    std::size_t n = values.size();
    // Largest key of the samples already dropped below the candidates; when k falls to 0
    // it is the key of rank k - 1.
    Key below_candidates = 0;
    while (true) {
        if (n <= small_set) {
            std::array<Key, small_set> keys;
            for (std::size_t i = 0; i < n; ++i) keys[i] = total_order_key(data[i]);
            std::sort(keys.begin(), keys.begin() + n);
            return {k > 0 ? keys[k - 1] : below_candidates, keys[k]};
        }
        Key lowest = total_order_key(data[0]);
        Key highest = lowest;
        for (std::size_t i = 1; i < n; ++i) {
            const Key key = total_order_key(data[i]);
            lowest = std::min(lowest, key);
            highest = std::max(highest, key);
        }
        if (lowest == highest) return {k > 0 ? lowest : below_candidates, lowest};

        const int histogram_bits = std::min(max_histogram_bits, int(std::bit_width(n)) - 1);
        const int range_bits = int(std::bit_width(Key(highest - lowest)));
        const int shift = range_bits > histogram_bits ? range_bits - histogram_bits : 0;
        const std::size_t bins = std::size_t((highest - lowest) >> shift) + 1;
        std::array<std::size_t, std::size_t{1} << max_histogram_bits> counts;
        std::fill_n(counts.begin(), bins, std::size_t{0});
        for (std::size_t i = 0; i < n; ++i) ++counts[(total_order_key(data[i]) - lowest) >> shift];

        std::size_t before = 0;
        std::size_t bin = 0;
        while (before + counts[bin] <= k) before += counts[bin++];

        std::size_t kept = 0;
        Key below_bin = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Key key = total_order_key(data[i]);
            const std::size_t key_bin = (key - lowest) >> shift;
            if (key_bin == bin)
                data[kept++] = data[i];
            else if (key_bin < bin)
                below_bin = std::max(below_bin, key);
        }
        if (before > 0) below_candidates = below_bin;
        k -= before;
        n = kept;
    }
}

template <class Float>
Float median_of(std::span<Float> values) {
    if (values.empty()) return Float(0);
    const std::size_t half = values.size() / 2;
    const auto ranks = select_adjacent_ranks(values, half);
    const Float upper = from_total_order_key<Float>(ranks.at);
    if (values.size() % 2 == 1) return upper;
    return (from_total_order_key<Float>(ranks.below) + upper) * Float(0.5);
}

template <class Float>
Float median_absolute_deviation_of(std::span<Float> values, Float center) {
    for (Float& value : values) value = std::fabs(value - center);
    return median_of(values);
}

}  // namespace

float median_in_place(std::span<float> values) { return median_of(values); }
double median_in_place(std::span<double> values) { return median_of(values); }

float median_absolute_deviation_in_place(std::span<float> values, float center) {
    return median_absolute_deviation_of(values, center);
}
double median_absolute_deviation_in_place(std::span<double> values, double center) {
    return median_absolute_deviation_of(values, center);
}

}  // namespace vantu::base
