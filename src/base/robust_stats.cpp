#include "base/robust_stats.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/rank_select/float_rank_select.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::base {
namespace {

template <class Float>
using KeyOf = decltype(total_order_key(Float{}));

constexpr std::size_t small_set = 32;
// Sets up to this size are selected whole (doubles copied and permuted, floats only read);
// larger ones are read in place through a sampled window, on the pool where they are very large.
constexpr std::size_t largest_permuted_set = std::size_t{1} << 16;

template <class Key>
struct AdjacentRanks {
    Key below;  // key of rank k - 1 (meaningless for k = 0)
    Key at;     // key of rank k
};

// Float sets of up to that size, and float windows narrowed down to it, are selected by
// vector passes over windows of their keys, which only read them.
template <class Float>
bool selected_by_key_windows(std::size_t n) {
    return std::is_same_v<Float, float> && n > small_set && n <= largest_permuted_set;
}

AdjacentRanks<std::uint32_t> key_window_ranks(std::span<const float> values, std::size_t k,
                                              std::uint32_t below_candidates) {
    const FloatRankKeys ranks = select_float_ranks(values, k);
    return {k > 0 ? ranks.below : below_candidates, ranks.at};
}

constexpr int most_bin_bits = 11;
constexpr std::size_t most_bins = std::size_t{1} << most_bin_bits;

// About eight candidates a bin: a small set is not charged for clearing and scanning 2^11
// counters. Any binning narrows to the same rank, so the choice changes speed only.
int bin_bits_for(std::size_t candidates) {
    return std::clamp(int(std::bit_width(candidates)) - 4, 4, most_bin_bits);
}

// Maps values onto histogram bins of width 2^shift in key space from `lowest`; values
// outside the covered range fall into the first or the last bin. Exact, but a range that
// straddles zero spans half the key space.
template <class Float>
struct KeyBins {
    using Key = KeyOf<Float>;
    Key lowest;
    int shift;
    Key last;

    static KeyBins covering(Key lowest, Key highest, int bin_bits) {
        const int range_bits = int(std::bit_width(Key(highest - lowest)));
        const int shift = range_bits > bin_bits ? range_bits - bin_bits : 0;
        return {lowest, shift, Key((highest - lowest) >> shift)};
    }

    Key of(Float value) const {
        const Key key = total_order_key(value);
        const Key offset = Key(key - lowest) & Key(-Key(key >= lowest));
        return std::min(Key(offset >> shift), last);
    }
};

// Equal-width bins in value space over [low, high], values below (and -NaN) in the first,
// above (and +NaN) in the last. Rounding is monotone, so a value never lands in a lower bin
// than a smaller one; -0 and +0 share a bin, which later key-space rounds separate.
template <class Float>
struct ValueBins {
    using Key = KeyOf<Float>;
    Float low;
    Float scale;
    Float top;
    Key high_key;
    Key last;

    Key of(Float value) const {
        const Float t = (value - low) * scale;
        const Float clamped = t > Float(0) ? (t < top ? t : top) : Float(0);
        // Through a signed conversion, which vectorises; clamped is below 2^11.
        return total_order_key(value) > high_key ? last : Key(std::int32_t(clamped));
    }
};

// Keeps the candidates among values[0, n) that share rank k's bin, moved to the front; rank
// k becomes its rank among them. `below_candidates` becomes the largest key dropped below
// them, if any were.
template <class Float, class Bins>
void narrow_to_bin(std::span<Float> values, std::size_t& candidates, std::size_t& k, const Bins bins,
                   KeyOf<Float>& below_candidates) {
    using Key = KeyOf<Float>;
    const std::size_t n = candidates;
    // Bins a chunk at a time, so that loop vectorises apart from the counting and the
    // keeping. Four histograms in turn: runs of one bin would otherwise wait on each
    // increment of the same counter.
    constexpr std::size_t chunk = 256;
    constexpr std::size_t ways = 4;
    std::array<Key, chunk> chunk_bins;
    std::array<std::array<std::size_t, most_bins>, ways> partial_counts;
    for (auto& partial : partial_counts) std::fill_n(partial.begin(), std::size_t(bins.last) + 1, std::size_t{0});
    for (std::size_t first = 0; first < n; first += chunk) {
        const std::size_t length = std::min(chunk, n - first);
        for (std::size_t i = 0; i < length; ++i) chunk_bins[i] = bins.of(values[first + i]);
        for (std::size_t i = 0; i < length; ++i) ++partial_counts[i % ways][chunk_bins[i]];
    }
    std::array<std::size_t, most_bins> counts;
    for (std::size_t b = 0; b <= std::size_t(bins.last); ++b)
        counts[b] = (partial_counts[0][b] + partial_counts[1][b]) + (partial_counts[2][b] + partial_counts[3][b]);

    std::size_t before = 0;
    Key bin = 0;
    while (before + counts[bin] <= k) before += counts[bin++];

    // The largest key below the bin lies in the nearest non-empty bin below it.
    Key nearest_below = bin;
    if (before > 0)
        while (counts[--nearest_below] == 0) {
        }
    Key below_bin = 0;
    std::size_t kept = 0;
    for (std::size_t first = 0; first < n; first += chunk) {
        const std::size_t length = std::min(chunk, n - first);
        for (std::size_t i = 0; i < length; ++i) chunk_bins[i] = bins.of(values[first + i]);
        for (std::size_t i = 0; i < length; ++i) {
            // Usually few values fall in either bin, so these branches predict well.
            if (chunk_bins[i] == bin)
                std::swap(values[kept++], values[first + i]);
            else if (chunk_bins[i] == nearest_below)
                below_bin = std::max(below_bin, total_order_key(values[first + i]));
        }
    }
    if (before > 0) below_candidates = below_bin;
    k -= before;
    candidates = kept;
}

template <class Float>
struct Window {
    std::unique_ptr<Float[]> values;
    std::size_t count;
};

// Counts and compaction of one stretch of values against the window [low, high].
template <class Key>
struct StretchTally {
    std::size_t below = 0;
    Key largest_below = 0;
    std::size_t inside = 0;
};

// Copies the values of `values` whose keys lie in [low, high] to `inside`, in order.
template <class Float>
StretchTally<KeyOf<Float>> tally_stretch(std::span<const Float> values, KeyOf<Float> low, KeyOf<Float> high,
                                         Float* inside) {
    using Key = KeyOf<Float>;
    StretchTally<Key> tally;
    for (const Float value : values) {
        const Key key = total_order_key(value);
        const bool is_below = key < low;
        tally.below += is_below;
        tally.largest_below = std::max(tally.largest_below, is_below ? key : Key(0));
        // Written always, kept by advancing the count: no branch to mispredict.
        inside[tally.inside] = value;
        tally.inside += !is_below && key <= high;
    }
    return tally;
}

// Large sets are tallied in stretches of this many values on the pool, each compacted into
// its own part of the window buffer, and the parts then closed up in order.
constexpr std::size_t pool_stretch = std::size_t{1} << 18;

template <class Float>
StretchTally<KeyOf<Float>> tally_on_pool(std::span<const Float> values, KeyOf<Float> low, KeyOf<Float> high,
                                         Float* inside) {
    using Key = KeyOf<Float>;
    const std::size_t stretches = (values.size() + pool_stretch - 1) / pool_stretch;
    std::vector<StretchTally<Key>> tallies(stretches);
    platform::parallel_for(stretches, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t s = begin; s < end; ++s) {
            const std::size_t first = s * pool_stretch;
            tallies[s] = tally_stretch(values.subspan(first, std::min(pool_stretch, values.size() - first)), low,
                                       high, inside + first);
        }
    });
    StretchTally<Key> all;
    for (std::size_t s = 0; s < stretches; ++s) {
        std::memmove(inside + all.inside, inside + s * pool_stretch, tallies[s].inside * sizeof(Float));
        all.below += tallies[s].below;
        all.largest_below = std::max(all.largest_below, tallies[s].largest_below);
        all.inside += tallies[s].inside;
    }
    return all;
}

// The values whose keys lie in [low, high], copied out, when rank k is among them: then k
// becomes its rank among them and `below_candidates` the largest key below the window.
template <class Float>
std::optional<Window<Float>> window_holding(std::span<const Float> values, std::size_t& k, KeyOf<Float> low,
                                            KeyOf<Float> high, KeyOf<Float>& below_candidates) {
    // Sized for every value but touched only where written: the window holds a small share.
    std::unique_ptr<Float[]> inside(new Float[values.size()]);
    const auto tally = values.size() >= 4 * pool_stretch ? tally_on_pool(values, low, high, inside.get())
                                                         : tally_stretch(values, low, high, inside.get());
    if (k < tally.below || k >= tally.below + tally.inside) return std::nullopt;
    if (tally.below > 0) below_candidates = tally.largest_below;
    k -= tally.below;
    return Window<Float>{std::move(inside), tally.inside};
}

// Keys bounding a sorted sample's estimate of rank k, four binomial deviations either side:
// 4 / sqrt(sample) of the values lie between them, a 32nd from 2^20 values on.
template <class Float>
std::pair<KeyOf<Float>, KeyOf<Float>> sampled_bounds(std::span<const Float> values, std::size_t k) {
    using Key = KeyOf<Float>;
    constexpr std::size_t largest_sample = 1 << 14;
    const std::size_t n = values.size();
    const std::size_t sample_size = std::clamp<std::size_t>(n / 64, small_set, largest_sample);
    std::vector<Key> sample(sample_size);
    for (std::size_t i = 0; i < sample_size; ++i) sample[i] = total_order_key(values[i * n / sample_size]);
    std::sort(sample.begin(), sample.end());
    const std::size_t margin = std::size_t(2.0 * std::sqrt(double(sample_size)));
    const std::size_t centre = std::size_t(double(k) / double(n) * double(sample_size));
    return {sample[centre > margin ? centre - margin : 0], sample[std::min(centre + margin, sample_size - 1)]};
}

// The first round for a large set: the values between the sampled bounds copied out. None
// when rank k falls outside them, leaving k as it was.
template <class Float>
std::optional<Window<Float>> sampled_window(std::span<const Float> values, std::size_t& k,
                                            KeyOf<Float>& below_candidates) {
    const auto [low, high] = sampled_bounds(values, k);
    return window_holding(values, k, low, high, below_candidates);
}

// The first round for a set cheap to permute: one histogram whose bins divide the sampled
// bounds, the values outside them falling into the two end bins, keeping the bin of rank k at
// the front. Returns how many candidates are left; all of them where the bounds have no
// finite width.
template <class Float>
std::size_t narrow_by_sampled_bins(std::span<Float> values, std::size_t& k, KeyOf<Float>& below_candidates) {
    using Key = KeyOf<Float>;
    const auto [low, high] = sampled_bounds(std::span<const Float>(values), k);
    const Float from = from_total_order_key(low), to = from_total_order_key(high);
    std::size_t n = values.size();
    const std::size_t bins = std::size_t{1} << bin_bits_for(n);
    const Float scale = Float(bins) / (to - from);
    if (std::isfinite(from) && std::isfinite(to) && to > from && std::isfinite(scale) && scale > Float(0))
        narrow_to_bin(values, n, k, ValueBins<Float>{from, scale, Float(bins - 1), high, Key(bins - 1)},
                      below_candidates);
    return n;
}

// Radix selection after the first round: each round histograms the candidates over their
// exact range (in value space where that is finite, so a range around zero spreads out) and
// keeps only the bin holding rank k, until the candidates are few or all equal. Bins are
// recomputed in every pass rather than stored. `below_candidates` is the largest key of those
// already dropped below the candidates (when k falls to 0 it is the key of rank k - 1).
// Permutes `candidates`.
template <class Float>
AdjacentRanks<KeyOf<Float>> narrow_to_rank(std::span<Float> candidates, std::size_t k,
                                           KeyOf<Float> below_candidates) {
    using Key = KeyOf<Float>;
    const auto key = [&](std::size_t i) { return total_order_key(candidates[i]); };
    while (true) {
        std::size_t n = candidates.size();
        if (n <= small_set) {
            std::array<Key, small_set> few;
            for (std::size_t i = 0; i < n; ++i) few[i] = key(i);
            std::sort(few.begin(), few.begin() + n);
            return {k > 0 ? few[k - 1] : below_candidates, few[k]};
        }
        if constexpr (std::is_same_v<Float, float>)
            if (selected_by_key_windows<Float>(n)) return key_window_ranks(candidates, k, below_candidates);
        Key lowest = key(0), highest = lowest;
        for (std::size_t i = 1; i < n; ++i) {
            lowest = std::min(lowest, key(i));
            highest = std::max(highest, key(i));
        }
        if (lowest == highest) return {k > 0 ? lowest : below_candidates, lowest};
        const Float from = from_total_order_key(lowest), to = from_total_order_key(highest);
        const int bits = bin_bits_for(n);
        const std::size_t bins = std::size_t{1} << bits;
        const Float scale = Float(bins) / (to - from);
        // A range too wide for a finite width gives scale 0; key bins take it.
        if (std::isfinite(from) && std::isfinite(to) && to > from && std::isfinite(scale) && scale > Float(0))
            narrow_to_bin(candidates, n, k,
                          ValueBins<Float>{from, scale, Float(bins - 1), highest, Key(bins - 1)},
                          below_candidates);
        else
            narrow_to_bin(candidates, n, k, KeyBins<Float>::covering(lowest, highest, bits), below_candidates);
        candidates = candidates.first(n);
    }
}

// Ranks k - 1 and k of `values` under the total order. Permutes `values`, except that a large
// set is left as it is when the sampled window holds rank k.
template <class Float>
AdjacentRanks<KeyOf<Float>> select_adjacent_ranks(std::span<Float> values, std::size_t k) {
    KeyOf<Float> below_candidates = 0;
    if (values.size() > largest_permuted_set) {
        if (auto window = sampled_window(std::span<const Float>(values), k, below_candidates))
            return narrow_to_rank(std::span<Float>(window->values.get(), window->count), k, below_candidates);
    } else if (values.size() > small_set && !selected_by_key_windows<Float>(values.size())) {
        values = values.first(narrow_by_sampled_bins(values, k, below_candidates));
    }
    return narrow_to_rank(values, k, below_candidates);
}

// The same for values that must stay as they are: a large set is copied only when the window
// misses.
template <class Float>
AdjacentRanks<KeyOf<Float>> select_adjacent_ranks_of(std::span<const Float> values, std::size_t k) {
    if (values.size() > largest_permuted_set) {
        KeyOf<Float> below_candidates = 0;
        if (auto window = sampled_window(values, k, below_candidates))
            return narrow_to_rank(std::span<Float>(window->values.get(), window->count), k, below_candidates);
    }
    if constexpr (std::is_same_v<Float, float>)
        if (selected_by_key_windows<Float>(values.size())) return key_window_ranks(values, k, 0);
    std::vector<Float> copy(values.begin(), values.end());
    return select_adjacent_ranks(std::span<Float>(copy), k);
}

enum class EvenCount { average_middles, upper_middle };

// The median of n values from their ranks n / 2 - 1 and n / 2.
template <class Float>
Float median_from_ranks(std::size_t n, AdjacentRanks<KeyOf<Float>> ranks, EvenCount even) {
    const Float upper = from_total_order_key(ranks.at);
    if (n % 2 == 1 || even == EvenCount::upper_middle) return upper;
    return (from_total_order_key(ranks.below) + upper) * Float(0.5);
}

// The median of `values`, which it may permute.
template <class Float>
Float median_in_place(std::span<Float> values, EvenCount even = EvenCount::average_middles) {
    if (values.empty()) return Float(0);
    return median_from_ranks<Float>(values.size(), select_adjacent_ranks(values, values.size() / 2), even);
}

template <class Float>
Float median_of(std::span<const Float> values, EvenCount even = EvenCount::average_middles) {
    if (values.empty()) return Float(0);
    return median_from_ranks<Float>(values.size(), select_adjacent_ranks_of(values, values.size() / 2), even);
}

template <class Float>
Float median_absolute_deviation_of(std::span<const Float> values, Float center) {
    std::vector<Float> deviations;
    deviations.reserve(values.size());
    for (const Float v : values) deviations.push_back(std::fabs(v - center));
    return median_in_place(std::span(deviations));
}

}  // namespace

float median(std::span<const float> values) { return median_of(values); }
double median(std::span<const double> values) { return median_of(values); }
float upper_middle_median(std::span<const float> values) { return median_of(values, EvenCount::upper_middle); }
double upper_middle_median(std::span<const double> values) { return median_of(values, EvenCount::upper_middle); }
float upper_middle_median_in_place(std::span<float> values) {
    return median_in_place(values, EvenCount::upper_middle);
}
MedianAndDeviation upper_middle_median_and_deviation_in_place(std::span<float> values) {
    const float median = upper_middle_median_in_place(values);
    for (float& value : values) value = std::fabs(value - median);
    return {median, upper_middle_median_in_place(values)};
}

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
    return median_in_place(values);
}

}  // namespace vantu::base
