#pragma once

// Voting of blind hypotheses into bins of sky position and scale, smoothing over
// neighbouring bins and suppression of all but the strongest bin of a neighbourhood.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/blind/blind_hypothesis.hpp"

namespace vantu::core {

// Half a degree in ra and dec (no wrap at ra 0/360) and a tenth of ln scale, truncated.
struct VoteBinKey {
    std::int64_t ra, dec, scale;
    friend bool operator==(const VoteBinKey&, const VoteBinKey&) = default;
    friend auto operator<=>(const VoteBinKey&, const VoteBinKey&) = default;
};

struct VoteBinKeyHash {
    std::size_t operator()(const VoteBinKey& key) const;
};

VoteBinKey vote_bin_key(SkyPosition centre, double scale);

// Bins in the order they were first voted into; the first hypothesis of a bin keeps its
// centre, scale and Wcs.
class VoteMap {
public:
    struct Bin {
        VoteBinKey key;
        BlindHypothesis hypothesis;  // votes: the bin's count
    };

    void vote(BlindHypothesis hypothesis);
    const std::vector<Bin>& bins() const { return bins_; }
    const Bin* find(const VoteBinKey& key) const;

private:
    std::vector<Bin> bins_;
    std::unordered_map<VoteBinKey, std::size_t, VoteBinKeyHash> positions_;
};

// One item per bin with its own key: the votes of the 3 × 3 × 3 bins around it, and the
// hypothesis of the strongest of them (most votes, then smallest key). Sorted by votes,
// highest first; equal votes keep the map's order.
struct SmoothedBin {
    VoteBinKey key;
    BlindHypothesis hypothesis;
};
std::vector<SmoothedBin> smooth_vote_bins(const VoteMap& votes);

// Walks the sorted items, keeping one when no kept item lies within 2 bins in ra and dec
// and 1 in scale of it. The kept hypotheses stay in vote order.
std::vector<BlindHypothesis> suppress_neighbour_bins(const std::vector<SmoothedBin>& sorted);

// How many lead the vote-ordered list with at least 2 votes.
std::size_t count_multi_vote(const std::vector<BlindHypothesis>& kept);

// How many of `kept` hypotheses are pre-scored: every multi-vote one, but at least
// `max_verified` and at most max(`max_scored`, `max_verified`).
std::size_t prescored_count(std::size_t kept, std::size_t multi_vote, std::uint64_t max_verified,
                            std::uint64_t max_scored);

}  // namespace vantu::core
