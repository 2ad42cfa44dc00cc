#include "base/rank_select/float_rank_select.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/rank_select/key_window_pass.hpp"

namespace vantu::base {
namespace {

// The window around rank k's estimate in a sample of 64 reaches nine sample ranks either side:
// about 29 % of the candidates stay, and rank k falls outside in a few passes of a hundred.
constexpr std::size_t sample_margin = 9;

std::uint32_t total_order_key_of(std::int32_t key) { return std::uint32_t(key) ^ 0x80000000u; }

template <class Sample>
std::pair<std::int32_t, std::int32_t> sampled_window(const KeyWindowKernels& kernels, const Sample* from,
                                                     std::size_t count, std::size_t k) {
    std::array<std::int32_t, ranked_set> sample;
    // Spaced count - 1 apart over ranked_set - 1 steps, so that a set of whole tile rows is not
    // sampled in one column.
    for (std::size_t i = 0; i < ranked_set; ++i)
        sample[i] = signed_order_key(from[i * (count - 1) / (ranked_set - 1)]);
    const std::size_t centre = k * ranked_set / count;
    const RankedKeys bounds = kernels.ranked(sample.data(), centre > sample_margin ? centre - sample_margin : 0,
                                             std::min(centre + sample_margin, ranked_set - 1));
    return {bounds.first, bounds.second};
}

// Two buffers the passes write in turn, kept per thread so that a selection allocates only
// when it meets a larger set than before.
std::pair<std::int32_t*, std::int32_t*> pass_buffers(std::size_t count) {
    thread_local std::vector<std::int32_t> buffers;
    const std::size_t each = count + key_window_slack;
    if (buffers.size() < 2 * each) buffers.resize(2 * each);
    return {buffers.data(), buffers.data() + each};
}

}  // namespace

FloatRankKeys select_float_ranks(std::span<const float> values, std::size_t k) {
    const KeyWindowKernels& kernels = key_window_kernels();
    auto [to, spare] = pass_buffers(values.size());
    const std::int32_t* from = nullptr;  // none: the candidates are still the floats
    std::size_t count = values.size();
    std::int32_t largest_dropped = INT32_MIN;  // the largest key dropped below the candidates
    const auto pass = [&](std::int32_t low, std::int32_t high) {
        return from != nullptr ? kernels.keys(from, count, low, high, to)
                               : kernels.floats(values.data(), count, low, high, to);
    };
    while (count > ranked_set) {
        auto [low, high] = from != nullptr ? sampled_window(kernels, from, count, k)
                                           : sampled_window(kernels, values.data(), count, k);
        KeyWindowTally tally = pass(low, high);
        // Rank k outside the sampled window: the keys on its side of the window instead.
        if (k < tally.below) {
            high = low - 1;
            low = INT32_MIN;
            tally = pass(low, high);
        } else if (k >= tally.below + tally.inside) {
            low = high + 1;
            high = INT32_MAX;
            tally = pass(low, high);
        }
        k -= tally.below;
        if (tally.below > 0) largest_dropped = tally.largest_below;
        if (low == high) return {total_order_key_of(k > 0 ? low : largest_dropped), total_order_key_of(low)};
        if (tally.inside > count - count / 4) {
            // The window holds most of the candidates (few distinct values, or a sample that
            // missed the middle): select among the copies, so that no set takes many passes.
            std::nth_element(to, to + k, to + tally.inside);
            const std::int32_t below = k > 0 ? *std::max_element(to, to + k) : largest_dropped;
            return {total_order_key_of(below), total_order_key_of(to[k])};
        }
        count = tally.inside;
        from = to;
        std::swap(to, spare);
    }
    std::array<std::int32_t, ranked_set> last;
    last.fill(INT32_MAX);
    for (std::size_t i = 0; i < count; ++i) last[i] = from != nullptr ? from[i] : signed_order_key(values[i]);
    const RankedKeys ranks = kernels.ranked(last.data(), k > 0 ? k - 1 : 0, k);
    return {total_order_key_of(k > 0 ? ranks.first : largest_dropped), total_order_key_of(ranks.second)};
}

}  // namespace vantu::base
