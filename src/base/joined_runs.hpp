#pragma once

// Results gathered in runs, one a piece of work, joined in order into one vector.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/memory/huge_pages.hpp"

namespace vantu::base {

template <class Value>
std::vector<Value> joined_runs(std::vector<std::vector<Value>> runs) {
    if (runs.size() == 1) return std::move(runs.front());
    std::size_t count = 0;
    for (const std::vector<Value>& run : runs) count += run.size();
    // Joins of a million records are common; their pages are faulted in on the pool.
    std::vector<Value> values = platform::reserved_large_vector<Value>(count);
    for (std::vector<Value>& run : runs)
        values.insert(values.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    return values;
}

}  // namespace vantu::base
