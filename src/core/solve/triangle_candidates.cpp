/*
 * Keeps the best candidates of a parallel search, where a smaller rank is better. Each part fills
 * its own heap and, once full, lowers a shared score bound that prunes the other parts as well;
 * the collector merges the heaps under a mutex and sorts out the final list.
 */
#include "core/solve/triangle_candidates.hpp"

#include <algorithm>

namespace vantu::core {
namespace {

bool by_rank(const TriangleCandidate& a, const TriangleCandidate& b) { return a.rank < b.rank; }

}  // namespace

void ScoreBound::lower_to(std::uint64_t score_key) {
    std::uint64_t bound = bound_.load(std::memory_order_relaxed);
    // A failed exchange reloads bound, so the loop also ends once another thread has set one as
    // low.
    while (score_key < bound && !bound_.compare_exchange_weak(bound, score_key, std::memory_order_relaxed)) {
    }
}

void BestCandidates::add(const TriangleCandidate& candidate) {
    // A full heap drops its worst candidate without comparing it to the new one, so admits() must
    // be asked first.
    if (heap_.size() == kept_candidates) {
        std::pop_heap(heap_.begin(), heap_.end(), by_rank);
        heap_.pop_back();
    }
    heap_.push_back(candidate);
    std::push_heap(heap_.begin(), heap_.end(), by_rank);
    if (heap_.size() == kept_candidates) bound_.lower_to(heap_.front().rank.score_key);
}

void CandidateCollector::add(const BestCandidates& best) {
    const std::lock_guard lock(mutex_);
    all_.insert(all_.end(), best.held().begin(), best.held().end());
}

std::vector<TriangleCandidate> CandidateCollector::best() && {
    const std::size_t kept = std::min(all_.size(), kept_candidates);
    std::partial_sort(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(kept), all_.end(), by_rank);
    all_.resize(kept);
    return std::move(all_);
}

}  // namespace vantu::core
