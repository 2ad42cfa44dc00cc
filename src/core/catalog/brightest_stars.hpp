#pragma once

// The brightest `limit` stars offered, kept in a bounded max-heap keyed by magnitude in
// IEEE total order. Of equally bright stars the one offered first wins: offering order
// breaks ties, so the result is the same on every run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/total_order.hpp"
#include "core/catalog/catalog_star.hpp"

namespace vantu::core::catalog {

class BrightestStars {
public:
    // Room for a few thousand stars is taken at once; more grows on demand.
    explicit BrightestStars(std::size_t limit) : limit_(limit) {
        heap_.reserve(std::min<std::size_t>(limit, 8192) + 1);
    }

    bool full() const { return heap_.size() >= limit_; }

    // Whether a star of `mag` would displace the faintest kept one. Precondition: full().
    bool beats_faintest(float mag) const { return base::total_order_key(mag) < heap_.front().key; }

    void offer(const CatalogStar& star) {
        const Entry entry{base::total_order_key(star.mag), next_sequence_++, star};
        if (!full()) {
            heap_.push_back(entry);
            std::push_heap(heap_.begin(), heap_.end(), fainter_last);
        } else if (limit_ > 0 && fainter_last(entry, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), fainter_last);
            heap_.back() = entry;
            std::push_heap(heap_.begin(), heap_.end(), fainter_last);
        }
    }

    // The kept stars, brightest first.
    std::vector<CatalogStar> take_sorted() {
        std::sort_heap(heap_.begin(), heap_.end(), fainter_last);
        std::vector<CatalogStar> stars;
        stars.reserve(heap_.size());
        for (const Entry& entry : heap_) stars.push_back(entry.star);
        heap_.clear();
        return stars;
    }

private:
    struct Entry {
        std::uint32_t key;
        std::uint64_t sequence;
        CatalogStar star;
    };

    // Orders by magnitude, then by offering order: the heap's top is the faintest, latest star.
    static bool fainter_last(const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.sequence < b.sequence;
    }

    std::size_t limit_;
    std::uint64_t next_sequence_ = 0;
    std::vector<Entry> heap_;
};

}  // namespace vantu::core::catalog
