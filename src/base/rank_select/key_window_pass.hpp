#pragma once

// The vector steps of the float rank selection, over signed total-order keys: a pass that
// counts the keys below a window [low, high], keeps the largest of them and copies the keys
// inside the window, in their order, to `inside`; and the keys of two ranks of a set of at most
// 64. Built once per processor target; every build gives the same result.

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/processor/cpu_features.hpp"

namespace vantu::base {

// IEEE total order as signed integers: -NaN lowest, then -inf, ..., -0, +0, ..., +inf, +NaN.
inline std::int32_t signed_order_key(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ std::int32_t(std::uint32_t(bits >> 31) >> 1);
}
inline std::int32_t signed_order_key(std::int32_t key) { return key; }

struct KeyWindowTally {
    std::size_t below = 0;
    std::int32_t largest_below = INT32_MIN;  // INT32_MIN also when none is below
    std::size_t inside = 0;
};

// `inside` needs room for this many keys past the last one kept: a build may store a whole
// vector there.
inline constexpr std::size_t key_window_slack = 16;

using FloatWindowPass = KeyWindowTally(const float* values, std::size_t count, std::int32_t low,
                                       std::int32_t high, std::int32_t* inside);
using KeyWindowPass = KeyWindowTally(const std::int32_t* keys, std::size_t count, std::int32_t low,
                                     std::int32_t high, std::int32_t* inside);

// The sets whose ranks are read off directly: the sample that places a window, and the last
// candidates.
inline constexpr std::size_t ranked_set = 64;

struct RankedKeys {
    std::int32_t first;
    std::int32_t second;
};

// The keys of ranks first and second of `keys[0, ranked_set)`, where entries past the set's
// own keys hold INT32_MAX (which leaves its ranks up to its size as they are). The key of rank
// r is the largest of those with at most r keys below them.
using RankedKeysKernel = RankedKeys(const std::int32_t* keys, std::size_t first, std::size_t second);

// The first pass reads the floats; the later ones the keys the previous pass kept.
struct KeyWindowKernels {
    FloatWindowPass* floats;
    KeyWindowPass* keys;
    RankedKeysKernel* ranked;
};

// The pass one sample at a time, adding to `tally`: what every build runs on the samples past
// its last whole vector. The key is stored always and kept by advancing the count, so there is
// no branch to mispredict.
template <class Sample>
void tally_key_window(const Sample* from, std::size_t count, std::int32_t low, std::int32_t high,
                      std::int32_t* inside, KeyWindowTally& tally) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t key = signed_order_key(from[i]);
        const bool is_below = key < low;
        tally.below += is_below;
        tally.largest_below = is_below && key > tally.largest_below ? key : tally.largest_below;
        inside[tally.inside] = key;
        tally.inside += !is_below && key <= high;
    }
}

// The ranks one pair of keys at a time: the baseline.
inline RankedKeys rank_keys_one_by_one(const std::int32_t* keys, std::size_t first, std::size_t second) {
    RankedKeys found{INT32_MIN, INT32_MIN};
    for (std::size_t i = 0; i < ranked_set; ++i) {
        std::size_t smaller = 0;
        for (std::size_t j = 0; j < ranked_set; ++j) smaller += keys[j] < keys[i];
        if (smaller <= first && keys[i] > found.first) found.first = keys[i];
        if (smaller <= second && keys[i] > found.second) found.second = keys[i];
    }
    return found;
}

namespace avx512_target {
extern const KeyWindowKernels key_window_kernel_table;
}  // namespace avx512_target
namespace avx2_target {
extern const KeyWindowKernels key_window_kernel_table;
}  // namespace avx2_target
namespace baseline_target {
extern const KeyWindowKernels key_window_kernel_table;
}  // namespace baseline_target

// The build for `target`, or none when this processor cannot run it or there is no such build.
const KeyWindowKernels* key_window_kernels_for(platform::CpuTarget target);
// The best build this processor runs, chosen on the first call.
const KeyWindowKernels& key_window_kernels();

}  // namespace vantu::base
