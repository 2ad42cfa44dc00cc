#include "stretch/sample_ranks.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stretch {

std::vector<float> samples_at_ranks(std::span<const float> values, std::span<const std::size_t> ranks) {
    // Selection over the total-order keys, which compare as plain integers: a histogram of
    // their top bits, counted chunk by chunk on the pool, names the bucket that holds each
    // wanted rank, and only the members of those buckets are gathered and selected among.
    // A chunk is four times a histogram, so clearing and summing them stays a small share. The
    // keys are formed again where they are gathered rather than kept: an array of them costs
    // more in fresh pages than forming them twice.
    constexpr std::size_t bucket_shift = 18, buckets = std::size_t{1} << (32 - bucket_shift), chunk = 4 * buckets;
    // Neighbouring samples often fall in one bucket; counted in a histogram a lane, the
    // increments of a group of them do not wait on each other. Clearing and adding up the
    // lanes' counts, as many as a chunk's samples, vectorises and costs less than the waits.
    constexpr std::size_t lanes = 4;
    const std::size_t count = values.size();
    for (const std::size_t rank : ranks)
        if (rank >= count) throw std::logic_error("a rank beyond the samples was asked for");
    const std::size_t chunks = (count + chunk - 1) / chunk;
    using Histogram = std::vector<std::uint32_t>;
    const std::vector<Histogram> partial = platform::parallel_map<Histogram>(chunks, 1, [&](std::size_t c) {
        Histogram lane_counts(lanes * buckets, 0);
        const std::size_t end = std::min(count, (c + 1) * chunk);
        std::size_t i = c * chunk;
        for (; i + lanes <= end; i += lanes)
            for (std::size_t lane = 0; lane < lanes; ++lane)
                ++lane_counts[lane * buckets + (base::total_order_key(values[i + lane]) >> bucket_shift)];
        for (; i < end; ++i) ++lane_counts[base::total_order_key(values[i]) >> bucket_shift];
        Histogram histogram(lane_counts.begin(), lane_counts.begin() + buckets);
        for (std::size_t lane = 1; lane < lanes; ++lane)
            for (std::size_t b = 0; b < buckets; ++b) histogram[b] += lane_counts[lane * buckets + b];
        return histogram;
    });
    // The partial histograms are summed bucket range by bucket range on the pool.
    std::vector<std::size_t> below(buckets + 1, 0);  // keys in the buckets before each one
    platform::parallel_for(buckets, 4096, [&](std::size_t begin, std::size_t end) {
        for (const Histogram& histogram : partial)
            for (std::size_t b = begin; b < end; ++b) below[b + 1] += histogram[b];
    });
    for (std::size_t b = 0; b < buckets; ++b) below[b + 1] += below[b];
    const auto bucket_of = [&](std::size_t rank) {
        const auto after = std::upper_bound(below.begin(), below.end(), rank);
        return static_cast<std::size_t>(after - below.begin()) - 1;
    };

    // Each wanted bucket's members, chunk after chunk at offsets from the partial counts, so
    // the chunks gather them side by side.
    std::vector<std::size_t> wanted;
    for (const std::size_t rank : ranks) wanted.push_back(bucket_of(rank));
    std::ranges::sort(wanted);
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::vector<std::uint32_t>> members(wanted.size());
    std::vector<std::size_t> offsets(chunks * wanted.size());  // chunk c, bucket w at c * wanted + w
    // Each bucket's place in `wanted`, or none: one look-up a key rather than a test per wanted bucket.
    constexpr std::uint32_t unwanted = UINT32_MAX;
    std::vector<std::uint32_t> slot_of_bucket(buckets, unwanted);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        slot_of_bucket[wanted[w]] = static_cast<std::uint32_t>(w);
        members[w].resize(below[wanted[w] + 1] - below[wanted[w]]);
        std::size_t offset = 0;
        for (std::size_t c = 0; c < chunks; ++c) {
            offsets[c * wanted.size() + w] = offset;
            offset += partial[c][wanted[w]];
        }
    }
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t*> next(wanted.size());
        for (std::size_t c = begin; c < end; ++c) {
            for (std::size_t w = 0; w < wanted.size(); ++w)
                next[w] = members[w].data() + offsets[c * wanted.size() + w];
            for (std::size_t i = c * chunk, last = std::min(count, i + chunk); i < last; ++i) {
                const std::uint32_t key = base::total_order_key(values[i]), slot = slot_of_bucket[key >> bucket_shift];
                if (slot != unwanted) *next[slot]++ = key;
            }
        }
    });

    std::vector<float> selected;
    for (const std::size_t rank : ranks) {
        const std::size_t bucket = bucket_of(rank);
        std::vector<std::uint32_t>& keys_of_bucket =
            members[static_cast<std::size_t>(std::ranges::lower_bound(wanted, bucket) - wanted.begin())];
        const auto nth = keys_of_bucket.begin() + static_cast<std::ptrdiff_t>(rank - below[bucket]);
        std::nth_element(keys_of_bucket.begin(), nth, keys_of_bucket.end());
        selected.push_back(base::from_total_order_key(*nth));
    }
    return selected;
}

}  // namespace vantu::stretch
