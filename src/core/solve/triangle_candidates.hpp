#pragma once

// The best triangle correspondences of a search split into parts that run at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "core/solve/least_squares.hpp"

namespace vantu::core {

// Candidates rank by score, then in the order the search finds them: by trial centre, image
// triangle, then local triangle in k1 order (ties by build order).
struct CandidateRank {
    std::uint64_t score_key;  // total-order key of the score
    std::uint32_t centre, image;
    std::uint64_t k1_key;
    std::uint32_t local;
    friend auto operator<=>(const CandidateRank&, const CandidateRank&) = default;
};

struct TriangleCandidate {
    CandidateRank rank;
    PixelAffine affine;
};

inline constexpr std::size_t kept_candidates = 4000;

// Once any part of the search holds `kept_candidates` candidates, none scoring worse than
// the worst of them can be among the best overall: every part stops building such.
class ScoreBound {
public:
    bool excludes(std::uint64_t score_key) const { return score_key > bound_.load(std::memory_order_relaxed); }
    void lower_to(std::uint64_t score_key);

private:
    std::atomic<std::uint64_t> bound_{std::numeric_limits<std::uint64_t>::max()};
};

// The best `kept_candidates` candidates offered to one part, as a max-heap on rank. A
// candidate is built only once admits() says it could stay, so most are never built.
class BestCandidates {
public:
    explicit BestCandidates(ScoreBound& bound) : bound_(bound) {}

    bool admits(const CandidateRank& rank) const {
        if (bound_.excludes(rank.score_key)) return false;
        return heap_.size() < kept_candidates || rank < heap_.front().rank;
    }
    void add(const TriangleCandidate& candidate);
    const std::vector<TriangleCandidate>& held() const { return heap_; }

private:
    ScoreBound& bound_;
    std::vector<TriangleCandidate> heap_;
};

// The candidates of every part; the best of them are the best overall.
class CandidateCollector {
public:
    ScoreBound& score_bound() { return bound_; }
    void add(const BestCandidates& best);
    // The best `kept_candidates` by rank, best first.
    std::vector<TriangleCandidate> best() &&;

private:
    ScoreBound bound_;
    std::mutex mutex_;
    std::vector<TriangleCandidate> all_;
};

}  // namespace vantu::core
