#pragma once

// Brightest first: the one ordering of star records (`Star`, `PeakStar`, any record with a
// double `flux`) by flux descending in the IEEE total order, stable.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <vector>

#include "base/total_order.hpp"

namespace vantu::core {

template <class Record>
    requires std::same_as<decltype(Record::flux), double>
void sort_stars_by_flux_desc(std::vector<Record>& records) {
    auto brighter = [](const Record& a, const Record& b) {
        return base::total_order_key(a.flux) > base::total_order_key(b.flux);
    };
    if (records.size() <= 20) {
        // Short lists: straight insertion, moving a record left only past strictly fainter ones.
        for (std::size_t i = 1; i < records.size(); ++i) {
            const Record moving = records[i];
            std::size_t j = i;
            for (; j > 0 && brighter(moving, records[j - 1]); --j) records[j] = records[j - 1];
            records[j] = moving;
        }
        return;
    }
    std::stable_sort(records.begin(), records.end(), brighter);
}

}  // namespace vantu::core
