/*
 * Groups hypotheses that agree on sky position and scale, so that repeated ones stand out by their
 * votes. VoteMap counts per bin; smooth_vote_bins adds up neighbouring bins, and
 * suppress_neighbour_bins then keeps one per neighbourhood. The order matters: suppression and
 * count_multi_vote rely on the descending votes that smoothing produces. prescored_count turns the
 * result into a length for the scoring stage.
 */
#include "core/blind/blind_votes.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/saturating_cast.hpp"

namespace vantu::core {
namespace {

// Hypothesis centres are finite sky positions and scales finite and positive, so keys lie
// far from the ends of their range and neighbours need no overflow check.
VoteBinKey shifted(const VoteBinKey& key, std::int64_t ra, std::int64_t dec, std::int64_t scale) {
    return {key.ra + ra, key.dec + dec, key.scale + scale};
}

}  // namespace

std::size_t VoteBinKeyHash::operator()(const VoteBinKey& key) const {
    std::uint64_t h = static_cast<std::uint64_t>(key.ra) * 0x9E3779B97F4A7C15ull;
    h = (h ^ static_cast<std::uint64_t>(key.dec)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ static_cast<std::uint64_t>(key.scale)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

// Centre (10.3, -0.3) at scale 2 gives 20.6, -0.6 and 6.93, hence bin (20, 0, 6); dec 0.3 falls in
// the same bin, as truncation goes toward zero.
VoteBinKey vote_bin_key(SkyPosition centre, double scale) {
    return {base::saturating_cast<std::int64_t>(2.0 * centre.ra), base::saturating_cast<std::int64_t>(2.0 * centre.dec),
            base::saturating_cast<std::int64_t>(10.0 * std::log(scale))};
}

void VoteMap::vote(BlindHypothesis hypothesis) {
    const VoteBinKey key = vote_bin_key(hypothesis.centre, hypothesis.scale);
    // bins_.size() is the index the new bin will get from the push_back below, so the two must
    // stay together.
    const auto [found, inserted] = positions_.try_emplace(key, bins_.size());
    if (!inserted) {
        ++bins_[found->second].hypothesis.votes;
        return;
    }
    hypothesis.votes = 1;
    bins_.push_back({key, std::move(hypothesis)});
}

// The pointer holds until the next new bin, when bins_ may reallocate.
const VoteMap::Bin* VoteMap::find(const VoteBinKey& key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &bins_[found->second];
}

std::vector<SmoothedBin> smooth_vote_bins(const VoteMap& votes) {
    const auto& bins = votes.bins();
    std::vector<std::uint32_t> totals(bins.size());
    std::vector<const VoteMap::Bin*> strongest(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const VoteMap::Bin& bin = bins[i];
        std::uint32_t total = 0;
        // The loops include the bin itself, so total counts its own votes. Equal votes go to the
        // smaller key, which makes the choice independent of the visiting order.
        const VoteMap::Bin* best = &bin;
        for (std::int64_t a = -1; a <= 1; ++a)
            for (std::int64_t b = -1; b <= 1; ++b)
                for (std::int64_t c = -1; c <= 1; ++c) {
                    const VoteMap::Bin* neighbour = votes.find(shifted(bin.key, a, b, c));
                    if (neighbour == nullptr) continue;
                    total += neighbour->hypothesis.votes;
                    if (neighbour->hypothesis.votes > best->hypothesis.votes ||
                        (neighbour->hypothesis.votes == best->hypothesis.votes && neighbour->key < best->key))
                        best = neighbour;
                }
        totals[i] = total;
        strongest[i] = best;
    }
    // Sorting positions keeps the heavy items from being moved around.
    std::vector<std::size_t> order(bins.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) { return totals[l] > totals[r]; });
    std::vector<SmoothedBin> smoothed;
    smoothed.reserve(bins.size());
    for (const std::size_t i : order) {
        // Two adjacent bins with 3 and 5 votes and no other neighbours both become items with 8
        // votes and the 5-vote hypothesis; suppression then keeps one of them.
        smoothed.push_back({bins[i].key, strongest[i]->hypothesis});
        smoothed.back().hypothesis.votes = totals[i];
    }
    return smoothed;
}

std::vector<BlindHypothesis> suppress_neighbour_bins(const std::vector<SmoothedBin>& sorted) {
    std::unordered_set<VoteBinKey, VoteBinKeyHash> covered;
    std::vector<BlindHypothesis> kept;
    for (const SmoothedBin& item : sorted) {
        // Only kept items cover their surroundings, 5 × 5 × 3 keys each, so a dropped item does
        // not drop others in turn.
        if (covered.contains(item.key)) continue;
        for (std::int64_t a = -2; a <= 2; ++a)
            for (std::int64_t b = -2; b <= 2; ++b)
                for (std::int64_t c = -1; c <= 1; ++c) covered.insert(shifted(item.key, a, b, c));
        kept.push_back(item.hypothesis);
    }
    return kept;
}

// Stopping at the first item below 2 is enough because votes never rise along the list. After
// smoothing, two adjacent single votes count as 2.
std::size_t count_multi_vote(const std::vector<BlindHypothesis>& kept) {
    std::size_t count = 0;
    while (count < kept.size() && kept[count].votes >= 2) ++count;
    return count;
}

std::size_t prescored_count(std::size_t kept, std::size_t multi_vote, std::uint64_t max_verified,
                            std::uint64_t max_scored) {
    // With limits 400 and 20000, 1200 multi-vote items give 1200, 30 give 400 and 50000 give
    // 20000, each cut to kept if fewer exist.
    const std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(multi_vote, max_verified),
                                                         std::max(max_scored, max_verified));
    return static_cast<std::size_t>(std::min<std::uint64_t>(kept, wanted));
}

}  // namespace vantu::core
